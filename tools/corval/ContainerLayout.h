#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CorvalCodecs.h"
#include "Report.h"
#include "facade/ContainerHeader.h"

namespace corval::tool {

struct ShardRow {
    std::int32_t first;
    std::int32_t rows;
    std::uint64_t payloadBytes;
};

struct ContainerLayout {
    ContainerHeader header;
    std::uint64_t totalBytes = 0;
    std::vector<ShardRow> shards;
    // What decode passes over: bytes after the last shard, a first byte
    // other than 'c' or bytes 2 to 4 other than "rvl".
    std::vector<std::string> warnings;

    char codec() const { return header.codecLetter(); }
    std::uint64_t rawBytes() const {
        return static_cast<std::uint64_t>(header.cols) * static_cast<std::uint64_t>(header.rows) *
               static_cast<std::uint64_t>(header.channels);
    }
};

struct CheckedContainer {
    ContainerLayout layout;
    Failure failure;  // failed() when the bytes are no container decode accepts
};

// Reads and checks the header and shard table of a container in bytes, as
// decode does before it touches a payload.
CheckedContainer checkContainer(const std::string& file, const CorvalBytes& bytes);

struct LoadedContainer {
    CorvalBytes bytes;
    Failure failure;
};

// The whole file at path, or standard input for "-".
LoadedContainer loadContainer(const std::string& path);

// Whether the file at path begins as a container does ("c?rvl").
bool looksLikeContainer(const std::string& path);

} // namespace corval::tool
