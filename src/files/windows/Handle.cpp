/*
 * Adapts ReadFile and WriteFile to the shared transfer loop, so that both directions differ only
 * in the function passed in.
 */
#include "files/windows/Handle.h"

#include "files/FileSystem.h"

namespace corval::files {
namespace {

// Moves all size bytes with call (ReadFile or WriteFile).
template <class Byte, class Call>
bool transferWith(Call call, HANDLE file, Byte* data, std::uint64_t size) {
    return transferAll(data, size, [&](Byte* at, std::uint64_t count) {
        DWORD moved = 0;
        // A failed call becomes -1, while success gives the bytes moved, which is 0 when ReadFile
        // starts at the end of a file.
        return call(file, at, static_cast<DWORD>(count), &moved, nullptr) ? std::int64_t{moved} : -1;
    });
}

} // namespace

bool readExactly(HANDLE file, char* data, std::uint64_t size) {
    return transferWith(::ReadFile, file, data, size);
}

bool writeAll(HANDLE file, const char* data, std::uint64_t size) {
    return transferWith(::WriteFile, file, data, size);
}

} // namespace corval::files
