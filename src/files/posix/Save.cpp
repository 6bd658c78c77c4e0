#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files/FileSystem.h"
#include "files/posix/Links.h"
#include "files/posix/ReplaceByRename.h"
#include "files/posix/WriteInPlace.h"

namespace fs = std::filesystem;

// Which of the two ways a save takes: replacing the file by a new one, or
// writing into it.
namespace corval::files {
namespace {

// Extended attributes (ACLs, capabilities, user data) stay with the old file
// when a new one replaces it. The security label is the exception: the
// system gives every new file one.
bool hasAttributesANewFileLacks(const fs::path& path) {
    const ssize_t length = ::listxattr(path.c_str(), nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<char> names(static_cast<std::size_t>(length));
    const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
    if (got < 0)
        return true;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += std::strlen(&names[at]) + 1)
        if (std::strcmp(&names[at], "security.selinux") != 0)
            return true;
    return false;
}

// A regular file with one name, without attributes that a new file would
// lack, can be replaced without anyone noticing but for its inode number.
bool replaceable(const fs::path& path, const struct stat& file) {
    return S_ISREG(file.st_mode) && file.st_nlink == 1 && !hasAttributesANewFileLacks(path);
}

// Saves over the file that seen describes, found at the end of the path's
// links: replaced where a new file can be the same file, else written in
// place. Nothing when the caller should look again.
std::optional<SaveStatus> saveOverFile(const LinkChain& chain, const struct stat& seen, const char* data,
                                       std::uint64_t size) {
    if (S_ISDIR(seen.st_mode))
        return SaveStatus::OpenFailed;
    // A rename has just taken the name from this file: the name has another by now.
    if (S_ISREG(seen.st_mode) && seen.st_nlink == 0)
        return std::nullopt;
    if (replaceable(chain.end, seen)) {
        // What the kernel would refuse to a write into the old file is
        // refused to its replacement too: root may replace a file of mode
        // 0444, others may not.
        if (::faccessat(AT_FDCWD, chain.end.c_str(), W_OK, AT_EACCESS) != 0)
            return SaveStatus::OpenFailed;
        const Replacement replacement = replaceByNewFile(chain.end, &seen, data, size);
        if (replacement != Replacement::NotPossible)
            return fromReplacement(replacement);
    }
    return writeInPlace(chain.end, chain, seen, data, size);
}

// How often a save looks at its target again when the file there changed
// between its looks; each time another save or program has just replaced it.
constexpr int kMostLooks = 16;

// One look at what the path names, and the save that follows from it.
// Nothing when the caller should look again.
std::optional<SaveStatus> lookAndSave(const fs::path& path, const LinkChain& chain, const char* data,
                                      std::uint64_t size) {
    struct stat seen;
    if (::stat(chain.end.c_str(), &seen) == 0)
        return saveOverFile(chain, seen, data, size);
    if (errno != ENOENT)
        return SaveStatus::OpenFailed;
    if (::stat(path.c_str(), &seen) != 0)
        return errno == ENOENT ? fromReplacement(replaceByNewFile(chain.end, nullptr, data, size))
                               : SaveStatus::OpenFailed;
    // The links end at a name that is no file's, yet the kernel reaches a
    // file: a pipe, terminal or socket under /proc/self/fd. A regular file
    // has just been created at the end of the links instead.
    if (S_ISREG(seen.st_mode))
        return std::nullopt;
    return writeInPlace(path, chain, seen, data, size);
}

} // namespace

SaveStatus saveWholeFile(const fs::path& path, const char* data, std::uint64_t size) {
    const std::optional<LinkChain> chain = followLinks(path);
    if (!chain)
        return SaveStatus::OpenFailed;
    for (int look = 0; look < kMostLooks; ++look)
        if (const std::optional<SaveStatus> saved = lookAndSave(path, *chain, data, size))
            return *saved;
    return SaveStatus::OpenFailed;
}

} // namespace corval::files
