#pragma once

#include <cstdint>
#include <filesystem>

#include <sys/stat.h>

#include "files/FileSystem.h"

namespace corval::files {

// A new, complete and flushed file takes the target's name in one step.
// old is the file it replaces, whose owner, group and mode it takes; null
// for a new target.
Replacement replaceByNewFile(const std::filesystem::path& target, const struct stat* old, const char* data,
                             std::uint64_t size);

} // namespace corval::files
