/*
 * Carries out the log sink's file operations twice over, once with Windows calls and once with
 * POSIX calls, the platform deciding at compile time which half is built. A name is first resolved
 * to a native path; opening that path yields a handle together with the file's identity, which
 * fileAtPath later lets LogFile compare with whatever is at the path by then. Locking, measuring,
 * reading the end and appending then work on that handle, while renaming works on paths. Nothing
 * is remembered between calls, and system failures come back as false, an empty optional, 0 or
 * LockAttempt::unavailable.
 */
#include "LogFileSystem.h"

#include <algorithm>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace journal {

#if defined(_WIN32)

namespace {

// Invalid UTF-8 gives an empty string, just as empty input does, and resolveLogPath refuses both.
// The first conversion call only counts the UTF-16 units; since the length is passed explicitly,
// no terminator is counted.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), length);
    return wide;
}

HANDLE asWindowsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Fills info as well as judging it: the callers of openPlainFile take the file's id and size from
// there. Pipes and consoles fail the disk test.
bool isPlainFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// "C:\logs\a.log" and "\\host\share\a.log" are absolute. "C:a.log" and "\a.log" count as relative,
// because the current folder of the drive, or the current drive, has to complete them.
bool isRelative(const std::string& file) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive_and_root = file.size() >= 3 && file[1] == ':' && separator(file[2]);
    const bool network = file.size() >= 2 && separator(file[0]) && separator(file[1]);
    return !drive_and_root && !network;
}

bool workingFolder(NativePath& folder) {
    // No system call: the folder is kept in the process's own memory.
    folder.resize(std::max<std::size_t>(folder.capacity(), MAX_PATH));
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0)
            return false;
        // On success the length leaves out the terminator, so it is below the buffer's size; when
        // the buffer is too small, it is the size needed, terminator included. The loop asks again
        // because the folder may change between two calls.
        if (length < folder.size()) {
            folder.resize(length);
            return true;
        }
        folder.resize(length);  // the length asked for, with its terminator
    }
}

bool resolveLogPath(const std::string& file, const NativePath&, NativePath& path) {
    const std::filesystem::path wide = widen(file);
    if (wide.empty())
        return false;
    // The system's own reading of a path relative to the folder, or to the
    // drive ("\\log", "D:log"), as it stands at this moment.
    std::error_code error;
    path = std::filesystem::absolute(wide, error).native();
    return !error;
}

struct PlainFile {
    HANDLE handle;
    BY_HANDLE_FILE_INFORMATION info;
};

// The file CreateFileW opens at the path, if it is a plain file; a reparse
// point (a link) is opened as itself and refused.
std::optional<PlainFile> openPlainFile(const NativePath& path, DWORD access, DWORD disposition) {
    const HANDLE handle = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    PlainFile file{handle, {}};
    if (!isPlainFile(handle, file.info)) {
        // A refused file has no other owner, so its handle is closed here; an accepted one is the
        // caller's to close.
        CloseHandle(handle);
        return std::nullopt;
    }
    return file;
}

std::optional<OpenedLog> openRegularForAppend(const NativePath& path) {
    // FILE_SHARE_DELETE lets the log be renamed or removed while it is open,
    // as on POSIX. Appending alone does not allow a lock: reading does, and
    // adds nothing.
    const std::optional<PlainFile> file = openPlainFile(path, FILE_APPEND_DATA | FILE_READ_DATA, OPEN_ALWAYS);
    if (!file)
        return std::nullopt;
    return OpenedLog{reinterpret_cast<Handle>(file->handle), idOf(file->info)};
}

std::optional<OpenedForRead> openRegularForRead(const NativePath& path) {
    const std::optional<PlainFile> file = openPlainFile(path, FILE_READ_DATA, OPEN_EXISTING);
    if (!file)
        return std::nullopt;
    return OpenedForRead{reinterpret_cast<Handle>(file->handle),
                         (std::uint64_t{file->info.nFileSizeHigh} << 32) | file->info.nFileSizeLow};
}

std::optional<FileAtPath> fileAtPath(const NativePath& path) {
    // Asks for attributes only; the backup flag lets even a folder at the path be opened and
    // identified, and its id then differs from the open log's.
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return FileAtPath{idOf(info), (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

bool appendAll(Handle handle, std::string_view text) {
    while (!text.empty()) {
        // WriteFile takes a 32-bit count: cast whole, a text of 4 GiB would become a write of 0
        // bytes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(asWindowsHandle(handle), text.data(), chunk, &written, nullptr) ||
            written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

std::size_t readAt(Handle handle, std::uint64_t offset, char* buffer, std::size_t size) {
    // The offset travels in two halves: 0x100000010 becomes OffsetHigh 1 and Offset 0x10. Reading
    // at or past the end fails and so gives 0.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(asWindowsHandle(handle), buffer, static_cast<DWORD>(size), &read, &where))
        return 0;
    return read;
}

void closeHandle(Handle handle) { CloseHandle(asWindowsHandle(handle)); }

bool renameOver(const NativePath& from, const NativePath& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

// tryLock and unlock both take their range from here, since Windows releases a lock only for
// exactly the range that was locked.
OVERLAPPED lockedByte() {
    OVERLAPPED where{};
    where.OffsetHigh = 0x7FFFFFFF;
    return where;
}

}  // namespace

LockAttempt tryLock(Handle handle) {
    OVERLAPPED where = lockedByte();
    if (LockFileEx(asWindowsHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   1, 0, &where))
        return LockAttempt::held;
    // Only a violation means another holder, which LockOnLog waits out; after any other error it
    // goes on unlocked at once.
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::busy : LockAttempt::unavailable;
}

void unlock(Handle handle) {
    OVERLAPPED where = lockedByte();
    UnlockFileEx(asWindowsHandle(handle), 0, 1, 0, &where);
}

#else

namespace {

FileId idOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

bool isRelative(const std::string& file) { return file.empty() || file.front() != '/'; }

bool workingFolder(NativePath& folder) {
    // getcwd straight into the result, whose memory is kept from line to line.
    folder.resize(std::max<std::size_t>(folder.capacity(), 256));
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        // ERANGE alone means the buffer is too short, and it doubles: 256, 512, 1024. Any other
        // error would come back at any size.
        if (errno != ERANGE)
            return false;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return true;
}

bool resolveLogPath(const std::string& file, const NativePath& folder, NativePath& path) {
    if (file.empty())
        return false;
    if (!isRelative(file)) {
        path = file;
        return true;
    }
    path = folder;
    // Keeps the root folder from giving a double slash: "/" and "a.log" make "/a.log", "/srv" and
    // "a.log" make "/srv/a.log".
    if (path.empty() || path.back() != '/')
        path += '/';
    path += file;
    return true;
}

std::optional<OpenedLog> openRegularForAppend(const NativePath& path) {
    // O_APPEND puts each write at the end as it is at that moment, which matters most when a batch
    // goes on without the lock. O_CLOEXEC keeps the descriptor out of programs the process starts.
    constexpr int kFlags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
    // A log this process may only write is still written, without reading
    // its last stamp.
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    // Asks about the descriptor, not the path, so the file checked is the one opened even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenedLog{fd, idOf(status)};
}

std::optional<OpenedForRead> openRegularForRead(const NativePath& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenedForRead{fd, static_cast<std::uint64_t>(status.st_size)};
}

std::optional<FileAtPath> fileAtPath(const NativePath& path) {
    struct stat status;
    // A symbolic link put in the log's place reports its own inode, so LogFile sees that the log
    // has moved.
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileAtPath{idOf(status), static_cast<std::uint64_t>(status.st_size)};
}

bool appendAll(Handle handle, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle), text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Bytes written before a failure stay in the file, so false can mean that part of the text
        // is there.
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::size_t readAt(Handle handle, std::uint64_t offset, char* buffer, std::size_t size) {
    for (;;) {
        // pread leaves the file position alone. On a log opened for writing only it fails, and the
        // 0 returned means no stamp is found.
        const ssize_t read = ::pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        return read < 0 ? 0 : static_cast<std::size_t>(read);
    }
}

void closeHandle(Handle handle) { ::close(static_cast<int>(handle)); }

bool renameOver(const NativePath& from, const NativePath& to) {
    // Descriptors follow the file, not its name: after a rotation the open one still leads to the
    // renamed log, so LogFile closes it and opens the path again.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

LockAttempt tryLock(Handle handle) {
    for (;;) {
        if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0)
            return LockAttempt::held;
        if (errno == EWOULDBLOCK)
            return LockAttempt::busy;
        // An interrupted call is simply repeated; other errors, such as a file system without
        // locks, end the attempt.
        if (errno != EINTR)
            return LockAttempt::unavailable;
    }
}

void unlock(Handle handle) { ::flock(static_cast<int>(handle), LOCK_UN); }

#endif

}  // namespace journal
