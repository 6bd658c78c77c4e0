/*
 * Loads a disk file into memory as one consistent snapshot. The handle is opened and checked
 * first, then a shared lock is taken, and only then is the size read that fixes the buffer and the
 * read length. A second look at size and write time afterwards decides whether the bytes count.
 */
#include "common/OwnedBytes.h"
#include "files/FileLock.h"
#include "files/FileSystem.h"
#include "files/windows/Handle.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    // High 1 and low 5 give 4294967301; widening before the shift keeps the high half.
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool sameContentMarks(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return sizeOf(a) == sizeOf(b) && a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

} // namespace

LoadedFile loadWholeFile(const fs::path& path) {
    // Sharing everything, delete included, lets saves open or replace the file during the load.
    const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {isMissing(::GetLastError()) ? LoadStatus::Missing : LoadStatus::OpenFailed, {}, 0};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return {LoadStatus::OpenFailed, {}, 0};
    // Waits for a save that writes into the file to finish; a save that
    // replaces it leaves this one as it is.
    const WholeFileLock lock(file.get(), LockKind::Shared);
    if (lock.busy())
        return {LoadStatus::ReadFailed, {}, 0};
    BY_HANDLE_FILE_INFORMATION before;
    if (!::GetFileInformationByHandle(file.get(), &before) ||
        (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {LoadStatus::OpenFailed, {}, 0};
    const std::uint64_t size = sizeOf(before);
    if (size == 0)
        return {LoadStatus::Empty, {}, 0};
    std::shared_ptr<char> data = corval::newCharArray(size);
    BY_HANDLE_FILE_INFORMATION after;
    // If a file grows from 10 to 12 bytes meanwhile, reading 10 still succeeds, but the sizes
    // differ and the load fails.
    if (!readExactly(file.get(), data.get(), size) || !::GetFileInformationByHandle(file.get(), &after) ||
        !sameContentMarks(before, after))
        return {LoadStatus::ReadFailed, {}, 0};
    return {LoadStatus::Loaded, std::move(data), size};
}

} // namespace corval::files
