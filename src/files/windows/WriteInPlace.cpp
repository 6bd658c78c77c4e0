#include "files/windows/WriteInPlace.h"

#include "files/FileLock.h"
#include "files/windows/Handle.h"

namespace fs = std::filesystem;

namespace corval::files {

SaveStatus writeInPlace(const fs::path& path, const char* data, std::uint64_t size) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return SaveStatus::OpenFailed;
    const bool disk_file = ::GetFileType(file.get()) == FILE_TYPE_DISK;
    // Held from the cut to the flush; the close gives it back.
    if (disk_file && lockWholeFile(file.get(), LockKind::Exclusive) == Locking::Busy)
        return SaveStatus::OpenFailed;
    if (disk_file && !::SetEndOfFile(file.get()))
        return SaveStatus::WriteFailed;
    if (!writeAll(file.get(), data, size) || (disk_file && !::FlushFileBuffers(file.get())))
        return SaveStatus::WriteFailed;
    return file.close() ? SaveStatus::Saved : SaveStatus::WriteFailed;
}

} // namespace corval::files
