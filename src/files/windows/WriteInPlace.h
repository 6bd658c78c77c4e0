#pragma once

#include <cstdint>
#include <filesystem>

#include "files/FileSystem.h"

namespace corval::files {

// Writes into the file at path, as a file stream would: a disk file is cut
// to nothing first, and flushed at the end, all under the file's lock.
SaveStatus writeInPlace(const std::filesystem::path& path, const char* data, std::uint64_t size);

} // namespace corval::files
