#pragma once

#include <cstdint>
#include <filesystem>

#include "files/FileSystem.h"

namespace corval::files {

// A complete, flushed file beside the target takes its name: ReplaceFileW
// keeps the old file's attributes and security; a new target is moved into
// place. Both write the change through to the disk.
Replacement replaceByNewFile(const std::filesystem::path& target, bool exists, const char* data,
                             std::uint64_t size);

} // namespace corval::files
