/*
 * Saves by writing a temporary in the target's folder and giving it the target's name once it is
 * flushed and closed. Temporaries share a prefix derived from the target's name, by which a later
 * save finds and deletes those left behind. NotPossible is returned only when creating the
 * temporary is denied, and it sends the caller on to writing in place.
 */
#include "files/windows/ReplaceByRename.h"

#include <atomic>
#include <string>

#include "files/windows/Handle.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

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
    // Failed deletions are ignored, so a temporary in use is just passed over.
    do
        ::DeleteFileW((folder / found.cFileName).c_str());
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

fs::path temporaryPath(const fs::path& folder, const std::wstring& prefix) {
    // The counter separates saves within a process, the process id those of different ones: id 42
    // and count 3 end the name in "42-3.tmp".
    static std::atomic<std::uint64_t> counter{0};
    return folder / (prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(counter.fetch_add(1)) + L".tmp");
}

constexpr int kNameAttempts = 16;

} // namespace

Replacement replaceByNewFile(const fs::path& target, bool exists, const char* data, std::uint64_t size) {
    const fs::path folder = folderOf(target);
    const std::wstring prefix = widePrefixFor(target);
    removeLeftTemporaries(folder, prefix);
    fs::path temporary;
    Handle file;
    for (int attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
        temporary = temporaryPath(folder, prefix);
        // CREATE_NEW never opens an existing file; a taken name moves the loop on to the next
        // count.
        file = Handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS)
            return ::GetLastError() == ERROR_ACCESS_DENIED ? Replacement::NotPossible
                                                           : Replacement::OpenFailed;
    }
    if (!file)
        return Replacement::OpenFailed;
    const bool written = writeAll(file.get(), data, size) && ::FlushFileBuffers(file.get());
    // Closing comes first in the condition so that it happens even after a failed write: the
    // handle shares nothing, and while it is open the file could be neither deleted nor renamed.
    if (!file.close() || !written) {
        ::DeleteFileW(temporary.c_str());
        return Replacement::WriteFailed;
    }
    // The move is the only step for a new target and the second try for an existing one that
    // ReplaceFileW refused.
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

} // namespace corval::files
