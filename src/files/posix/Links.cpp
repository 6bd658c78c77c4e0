/*
 * Follows symbolic links one by one, remembering the last link beside the chain's end.
 */
#include "files/posix/Links.h"

#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace corval::files {
namespace {

// Linux follows at most 40 links in one path.
constexpr int kMostLinksFollowed = 40;

} // namespace

std::optional<LinkChain> followLinks(fs::path path) {
    fs::path last_link;
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
        struct stat entry;
        // A failed lstat also ends the chain, so a missing target is returned as its end.
        if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
            return LinkChain{path, last_link};
        std::error_code error;
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            return std::nullopt;
        last_link = path;
        // A relative target counts from the link's folder: a/b pointing to c gives a/c.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

} // namespace corval::files
