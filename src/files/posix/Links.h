#pragma once

#include <filesystem>
#include <optional>

namespace corval::files {

// Where a chain of symbolic links ends, which need not exist yet (a link to a
// missing file creates that file), and the last link followed on the way
// (empty when the path is no link).
struct LinkChain {
    std::filesystem::path end;
    std::filesystem::path last_link;
};

// Nothing for a chain that does not end.
std::optional<LinkChain> followLinks(std::filesystem::path path);

} // namespace corval::files
