#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/ContainerHeader.h"

namespace corval {

// Why bytes are no container the decoder may read: the closed set of faults
// the container reader tells apart.
enum class ContainerProblem {
    Truncated,        // the bytes end inside the header
    ShardCount,       // not 1 to kMaxShards shards
    Geometry,         // cols or rows below 1, or neither one nor three channels
    PayloadsOutside,  // the payloads reach past the end of the bytes
    StartRows,        // start rows not from 0 upwards within the image
    UnknownCodec,     // byte 1 names no codec
};

// One shard of a checked container: its rows of the image and where its
// payload lies in the container's bytes.
struct ShardLayout {
    std::int32_t first_row = 0;
    std::int32_t rows = 0;
    std::uint64_t payload_offset = 0;
    std::uint64_t payload_size = 0;
};

// A container's layout once every limit of its header has been checked:
// payloads inside the bytes, back to back after the header; shards in order,
// together covering the image's rows from row 0 (a shard may have no rows:
// the codec check in decode refuses that).
struct ContainerLayout {
    std::int32_t codec_letter = 0;  // byte 1, sign-extended as the registry takes it
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int32_t channels = 0;
    std::uint64_t header_bytes = 0;
    std::vector<ShardLayout> shards;
    // Bytes after the last payload. The encoder writes none, yet decode
    // accepts them, since files already stored may carry them: a warning only.
    std::uint64_t trailing_bytes = 0;
};

struct ContainerReading {
    // None when the layout is checked. On UnknownCodec the layout is complete
    // and checked but for its codec letter; on any other problem it is empty.
    std::optional<ContainerProblem> problem;
    ContainerLayout layout;

    bool ok() const noexcept { return !problem; }
};

// Reads the header of the size bytes at data (null reads as no bytes) and
// checks every limit of the container, telling the first problem found: a
// header cut short, payloads outside the bytes, start rows out of order, then
// the shard count, the geometry, and last the codec letter, so that decode can
// tell an unknown codec apart from a damaged header.
ContainerReading readContainer(const char* data, std::uint64_t size);

// A sentence for a user: "the shard count is not between 1 and 1000".
std::string problemSentence(ContainerProblem problem);

// The same for bytes after the last shard, which are no problem.
inline constexpr const char* kTrailingBytesSentence =
    "bytes follow the last shard; decode ignores them";

} // namespace corval
