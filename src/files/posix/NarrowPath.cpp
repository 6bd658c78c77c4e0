#include "files/FileSystem.h"

namespace corval::files {

// A narrow path is its bytes on POSIX.
std::optional<std::filesystem::path> pathFromNarrow(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    return std::filesystem::path(text);
}

} // namespace corval::files
