#include "files/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "common/OwnedBytes.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
    ~Handle() {
        if (*this)
            ::CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    bool close() noexcept { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle_;
};

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool sameContentMarks(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return sizeOf(a) == sizeOf(b) && a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Moves all size bytes with call (ReadFile or WriteFile).
template <class Byte, class Call>
bool transferWith(Call call, HANDLE file, Byte* data, std::uint64_t size) {
    return transferAll(data, size, [&](Byte* at, std::uint64_t count) {
        DWORD moved = 0;
        return call(file, at, static_cast<DWORD>(count), &moved, nullptr) ? std::int64_t{moved} : -1;
    });
}

bool readExactly(HANDLE file, char* data, std::uint64_t size) {
    return transferWith(::ReadFile, file, data, size);
}

bool writeAll(HANDLE file, const char* data, std::uint64_t size) {
    return transferWith(::WriteFile, file, data, size);
}

// --- save -----------------------------------------------------------------

std::wstring widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring widePrefixFor(const fs::path& target) {
    const std::wstring& name = target.filename().native();
    return widened(files::temporaryPrefixFor(
        std::string_view(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t))));
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(L".");
}

// A temporary that a running save holds open cannot be deleted (it is opened
// without FILE_SHARE_DELETE): what goes is what killed saves left.
void removeLeftTemporaries(const fs::path& folder, const std::wstring& prefix) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((folder / (prefix + L"*.tmp")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
        ::DeleteFileW((folder / found.cFileName).c_str());
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

fs::path temporaryPath(const fs::path& folder, const std::wstring& prefix) {
    static std::atomic<std::uint64_t> counter{0};
    return folder / (prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(counter.fetch_add(1)) + L".tmp");
}

constexpr int kNameAttempts = 16;

// A complete, flushed file beside the target takes its name: ReplaceFileW
// keeps the old file's attributes and security; a new target is moved into
// place. Both write the change through to the disk.
Replacement replaceByNewFile(const fs::path& target, bool exists, const char* data, std::uint64_t size) {
    const fs::path folder = folderOf(target);
    const std::wstring prefix = widePrefixFor(target);
    removeLeftTemporaries(folder, prefix);
    fs::path temporary;
    Handle file;
    for (int attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
        temporary = temporaryPath(folder, prefix);
        file = Handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS)
            return ::GetLastError() == ERROR_ACCESS_DENIED ? Replacement::NotPossible
                                                           : Replacement::OpenFailed;
    }
    if (!file)
        return Replacement::OpenFailed;
    const bool written = writeAll(file.get(), data, size) && ::FlushFileBuffers(file.get());
    if (!file.close() || !written) {
        ::DeleteFileW(temporary.c_str());
        return Replacement::WriteFailed;
    }
    const bool replaced =
        (exists && ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                  nullptr, nullptr)) ||
        ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        ::DeleteFileW(temporary.c_str());
        return Replacement::OpenFailed;
    }
    return Replacement::Done;
}

SaveStatus writeInPlace(const fs::path& path, const char* data, std::uint64_t size) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return SaveStatus::OpenFailed;
    const bool disk_file = ::GetFileType(file.get()) == FILE_TYPE_DISK;
    if (disk_file && !::SetEndOfFile(file.get()))
        return SaveStatus::WriteFailed;
    if (!writeAll(file.get(), data, size) || (disk_file && !::FlushFileBuffers(file.get())))
        return SaveStatus::WriteFailed;
    return file.close() ? SaveStatus::Saved : SaveStatus::WriteFailed;
}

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

// The code page that CreateFileA and the other narrow file functions read
// names in, which is what std::filesystem::path takes narrow text to be.
UINT fileNameCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

} // namespace

std::optional<fs::path> pathFromNarrow(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return fs::path();
    if (length > INT_MAX)
        return std::nullopt;
    const UINT code_page = fileNameCodePage();
    const int bytes = static_cast<int>(length);
    // Bytes the code page does not define name no file: refused, not guessed.
    const int wide_length = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (wide_length == 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, bytes, wide.data(), wide_length);
    return fs::path(std::move(wide));
}

LoadedFile loadWholeFile(const fs::path& path) {
    const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {isMissing(::GetLastError()) ? LoadStatus::Missing : LoadStatus::OpenFailed, {}, 0};
    BY_HANDLE_FILE_INFORMATION before;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &before) ||
        (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {LoadStatus::OpenFailed, {}, 0};
    const std::uint64_t size = sizeOf(before);
    if (size == 0)
        return {LoadStatus::Empty, {}, 0};
    std::shared_ptr<char> data = corval::newCharArray(size);
    BY_HANDLE_FILE_INFORMATION after;
    if (!readExactly(file.get(), data.get(), size) || !::GetFileInformationByHandle(file.get(), &after) ||
        !sameContentMarks(before, after))
        return {LoadStatus::ReadFailed, {}, 0};
    return {LoadStatus::Loaded, std::move(data), size};
}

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
