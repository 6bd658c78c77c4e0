#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "CorvalCodecs.h"

namespace corval::python {

struct ShardLayout {
    std::int32_t firstRow = 0;
    std::int32_t rows = 0;
    std::uint64_t payloadBytes = 0;
};

struct ContainerLayout {
    char codec = 0;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t channels = 0;
    std::uint64_t headerBytes = 0;
    std::uint64_t totalBytes = 0;
    std::vector<ShardLayout> shards;
    std::string problem;  // why the bytes are no sound container; empty when they are

    std::uint64_t rawBytes() const {
        return static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows) *
               static_cast<std::uint64_t>(channels);
    }
};

// The header of a container as decode reads it, checked for everything decode
// checks before it looks at the payloads.
ContainerLayout readLayout(const CorvalBytes& bytes);

// What `corval info --json` prints, without the file name.
pybind11::dict layoutDict(const ContainerLayout& layout);

} // namespace corval::python
