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
    std::uint64_t size = 0;
};

struct FileAtPath {
    FileId id;
    std::uint64_t size = 0;
};

// The path taken against the working folder as it is now, unless it is
// absolute already; false when the working folder cannot be told (for
// instance, it was removed).
bool absoluteLogPath(const std::string& file, NativePath& absolute);

// Opens the regular file at the path for appending, creating it if need be,
// without ever waiting (a FIFO with no reader) and without following a
// symbolic link at the path itself. Anything that is not a regular file is
// closed again at once. Creates no folder.
std::optional<OpenedLog> openRegularForAppend(const NativePath& path);

// The file at the path itself (a link, not its target), if there is one.
std::optional<FileAtPath> fileAtPath(const NativePath& path);

// Writes all of the text at the end of the file; false when not all of it went.
bool appendAll(Handle handle, std::string_view text);

void closeHandle(Handle handle);

// Renames the file (or link) at from to to, replacing what is at to.
bool renameOver(const NativePath& from, const NativePath& to);

}  // namespace journal
