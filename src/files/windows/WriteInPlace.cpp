/*
 * Overwrites a file that already exists through a raw Win32 handle, sending disk files through the
 * locking helper and giving pipes and devices the bytes alone.
 */
#include "files/windows/WriteInPlace.h"

#include "files/FileLock.h"
#include "files/windows/Handle.h"

namespace fs = std::filesystem;

namespace corval::files {

namespace {

// Cut, written and flushed under the file's lock.
SaveStatus writeDiskFile(Handle file, const char* data, std::uint64_t size) {
    bool written_and_flushed = false;
    {
        const WholeFileLock lock(file.get(), LockKind::Exclusive);
        if (lock.busy())
            return SaveStatus::OpenFailed;
        // The handle is freshly opened, so its position is 0 and SetEndOfFile cuts there; a failed
        // step skips the rest.
        written_and_flushed =
            ::SetEndOfFile(file.get()) && writeAll(file.get(), data, size) && ::FlushFileBuffers(file.get());
    }
    // The lock's scope has ended, so unlocking came before the close, whose failure also counts as
    // WriteFailed.
    return written_and_flushed && file.close() ? SaveStatus::Saved : SaveStatus::WriteFailed;
}

} // namespace

SaveStatus writeInPlace(const fs::path& path, const char* data, std::uint64_t size) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return SaveStatus::OpenFailed;
    if (::GetFileType(file.get()) == FILE_TYPE_DISK)
        return writeDiskFile(std::move(file), data, size);
    if (!writeAll(file.get(), data, size))
        return SaveStatus::WriteFailed;
    return file.close() ? SaveStatus::Saved : SaveStatus::WriteFailed;
}

} // namespace corval::files
