#pragma once

#include <cstdint>
#include <memory>

#include "CorvalCodecs.h"

namespace corval {

// A new, unwritten array of size chars, released with delete[].
inline std::shared_ptr<char> newCharArray(std::uint64_t size) {
    return std::shared_ptr<char>(new char[size], std::default_delete<char[]>());
}

inline CorvalBytes ownedBytes(std::uint64_t size) { return {newCharArray(size), size}; }

} // namespace corval
