/*
 * Turns a replacement's outcome into a save status and a file name into a fixed-length prefix for
 * temporaries.
 */
#include "files/FileSystem.h"

#include <cstdio>

namespace corval::files {

SaveStatus fromReplacement(Replacement replacement) {
    switch (replacement) {
    case Replacement::Done:
        return SaveStatus::Saved;
    case Replacement::WriteFailed:
        return SaveStatus::WriteFailed;
    case Replacement::OpenFailed:
    // NotPossible becomes OpenFailed here, so a caller must test for it before converting.
    case Replacement::NotPossible:
        break;
    }
    return SaveStatus::OpenFailed;
}

std::string temporaryPrefixFor(std::string_view file_name_bytes) {
    // FNV-1a: stable across processes and builds, which is all a name needs.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : file_name_bytes) {
        // Without the cast, bytes from 0x80 up would sign-extend where char is signed.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, ".corval-save-%016llx-", static_cast<unsigned long long>(hash));
    return prefix;
}

} // namespace corval::files
