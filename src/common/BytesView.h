#pragma once

#include <cstdint>
#include <memory>

#include "CorvalCodecs.h"

namespace corval {

// Bytes someone else owns, as the library's buffer without a copy. The view
// releases nothing and does not keep the bytes alive: their owner must
// outlive it.
inline CorvalBytes viewOf(const void* data, std::uint64_t size) {
    char* const first = static_cast<char*>(const_cast<void*>(data));
    return {std::shared_ptr<char>(first, DoNothingDeleter{}), size};
}

} // namespace corval
