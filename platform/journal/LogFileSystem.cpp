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
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace journal {

#if defined(_WIN32)

namespace {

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

bool isPlainFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool absoluteLogPath(const std::string& file, NativePath& absolute) {
    const std::wstring wide = widen(file);
    if (wide.empty())
        return false;
    std::error_code error;
    absolute = std::filesystem::absolute(wide, error).native();
    return !error;
}

std::optional<OpenedLog> openRegularForAppend(const NativePath& path) {
    // FILE_SHARE_DELETE lets the log be renamed or removed while it is open,
    // as on POSIX; a reparse point (a link) is opened as itself and refused.
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!isPlainFile(handle, info)) {
        CloseHandle(handle);
        return std::nullopt;
    }
    return OpenedLog{reinterpret_cast<Handle>(handle), idOf(info),
                     (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

std::optional<FileAtPath> fileAtPath(const NativePath& path) {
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
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(asWindowsHandle(handle), text.data(), chunk, &written, nullptr) ||
            written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

void closeHandle(Handle handle) { CloseHandle(asWindowsHandle(handle)); }

bool renameOver(const NativePath& from, const NativePath& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

namespace {

FileId idOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

bool absoluteLogPath(const std::string& file, NativePath& absolute) {
    if (file.empty())
        return false;
    if (file.front() == '/') {
        absolute = file;
        return true;
    }
    // getcwd straight into the result: this runs for every line.
    absolute.resize(256);
    while (::getcwd(absolute.data(), absolute.size()) == nullptr) {
        if (errno != ERANGE)
            return false;
        absolute.resize(absolute.size() * 2);
    }
    absolute.resize(std::char_traits<char>::length(absolute.c_str()));
    if (absolute.back() != '/')
        absolute += '/';
    absolute += file;
    return true;
}

std::optional<OpenedLog> openRegularForAppend(const NativePath& path) {
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenedLog{fd, idOf(status), static_cast<std::uint64_t>(status.st_size)};
}

std::optional<FileAtPath> fileAtPath(const NativePath& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileAtPath{idOf(status), static_cast<std::uint64_t>(status.st_size)};
}

bool appendAll(Handle handle, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle), text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void closeHandle(Handle handle) { ::close(static_cast<int>(handle)); }

bool renameOver(const NativePath& from, const NativePath& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace journal
