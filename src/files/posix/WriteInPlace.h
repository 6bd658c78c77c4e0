#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include "files/FileSystem.h"
#include "files/posix/Links.h"

namespace corval::files {

// Writes into the file that seen describes, as found at path (the end of
// chain, or a name under /proc/self/fd that the kernel reaches). Nothing
// when the path names another file or none by now, or one that a rename has
// just unlinked: the caller then looks again.
std::optional<SaveStatus> writeInPlace(const std::filesystem::path& path, const LinkChain& chain,
                                       const struct stat& seen, const char* data, std::uint64_t size);

} // namespace corval::files
