#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The few file operations the log sink needs, each one system call or two,
// for POSIX and for Windows.
namespace journal {

using NativePath = std::filesystem::path::string_type;

// Whether a log stays open between batches. On Windows an open file, even
// one opened to share deletion, keeps its name and its folder in place until
// it is closed, so a log that is renamed, removed or whose folder is removed
// is closed after each batch there.
#if defined(_WIN32)
inline constexpr bool kLogsStayOpen = false;
#else
inline constexpr bool kLogsStayOpen = true;
#endif

// A descriptor (POSIX) or a handle (Windows).
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// What tells one file from another: device and inode, or volume and index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

struct OpenedLog {
    Handle handle = kNoHandle;
    FileId id;
};

struct FileAtPath {
    FileId id;
    std::uint64_t size = 0;
};

// Whether the system takes the path of a log file (UTF-8) against the
// process's working folder (or, on Windows, against its current drive).
bool isRelative(const std::string& file);

// The working folder as it is now, into the folder's own memory; false when
// it cannot be told (for instance, it was removed).
bool workingFolder(NativePath& folder);

// The path of a log file (UTF-8) as the system takes it: as it is when it is
// absolute, else against the working folder, which is the folder given,
// read just before. False when there is no such path.
bool resolveLogPath(const std::string& file, const NativePath& folder, NativePath& path);

// Opens the regular file at the path for appending (and, where the file
// allows it, reading, for the stamp of its last line), creating it if need be,
// without ever waiting (a FIFO with no reader) and without following a
// symbolic link at the path itself. Anything that is not a regular file is
// closed again at once. Creates no folder.
std::optional<OpenedLog> openRegularForAppend(const NativePath& path);

// Opens the regular file at the path for reading, without following a
// symbolic link at the path itself and without ever waiting; its handle and
// size.
struct OpenedForRead {
    Handle handle = kNoHandle;
    std::uint64_t size = 0;
};
std::optional<OpenedForRead> openRegularForRead(const NativePath& path);

// The file at the path itself (a link, not its target), if there is one.
std::optional<FileAtPath> fileAtPath(const NativePath& path);

// Writes all of the text at the end of the file; false when not all of it went.
bool appendAll(Handle handle, std::string_view text);

// Up to size bytes of the file from offset; how many were read (0 when the
// file cannot be read).
std::size_t readAt(Handle handle, std::uint64_t offset, char* buffer, std::size_t size);

void closeHandle(Handle handle);

// Renames the file (or link) at from to to, replacing what is at to.
bool renameOver(const NativePath& from, const NativePath& to);

// The advisory lock that the processes appending to one log take in turn:
// whole-file (flock) on POSIX, one byte far past any log's end on Windows,
// where locked bytes cannot be read or written by others. Never waits.
enum class LockAttempt { held, busy, unavailable };
LockAttempt tryLock(Handle handle);
void unlock(Handle handle);

}  // namespace journal
