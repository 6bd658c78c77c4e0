#include "files/FileSystem.h"
#include "files/windows/Handle.h"
#include "files/windows/ReplaceByRename.h"
#include "files/windows/WriteInPlace.h"

namespace fs = std::filesystem;

// Which of the two ways a save takes: replacing the file by a new one, or
// writing into it.
namespace corval::files {
namespace {

bool heldWithoutDeleteSharing(const fs::path& path) {
    const Handle probe(::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// A plain disk file with one name can be replaced by a new one; a link, a
// device such as NUL or a pipe, a file with several names, and one that
// another program holds open without delete sharing (which keeps its name
// from being replaced) are written in place, as a file stream would write them.
bool replaceable(const fs::path& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    const Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return file && ::GetFileType(file.get()) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file.get(), &info) &&
           info.nNumberOfLinks == 1 && !heldWithoutDeleteSharing(path);
}

} // namespace

SaveStatus saveWholeFile(const fs::path& path, const char* data, std::uint64_t size) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? fromReplacement(replaceByNewFile(path, false, data, size))
                                                        : SaveStatus::OpenFailed;
    // The read-only attribute is the file's owner saying no, whoever asks.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return SaveStatus::OpenFailed;
    if (replaceable(path, attributes)) {
        const Replacement replacement = replaceByNewFile(path, true, data, size);
        if (replacement != Replacement::NotPossible)
            return fromReplacement(replacement);
    }
    return writeInPlace(path, data, size);
}

} // namespace corval::files
