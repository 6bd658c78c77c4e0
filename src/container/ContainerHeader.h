#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace corval {

// Why bytes are no container the decoder may read: the closed set of faults
// the container reader tells apart.
enum class ContainerProblem {
    Truncated,        // the bytes end inside the header
    ShardCount,       // not 1 to 1000 shards
    Geometry,         // cols or rows below 1, or neither one nor three channels
    PayloadsOutside,  // the payloads reach past the end of the bytes
    StartRows,        // start rows not from 0 upwards within the image
    UnknownCodec,     // byte 1 names no codec
};

// The header in front of every container, all integers little-endian, packed:
//
//   offset       size    field
//   0            5       magic     'c', codec letter, 'r', 'v', 'l'
//   5            4       cols      image width,  int32
//   9            4       rows      image height, int32
//   13           4       channels  int32
//   17           4       shards    n, int32 (at most 1000)
//   21           8n      sizes     payload bytes of each shard, uint64
//   21 + 8n      4n      starts    first image row of each shard, int32
//   21 + 12n     4       reserved  written as 0, ignored on reading
//   25 + 12n     ...     the payloads, back to back, nothing after the last
//
// Shard i covers rows [starts[i], starts[i + 1]); the last one ends at rows.
struct ContainerHeader {
    static constexpr std::int32_t kMaxShards = 1000;
    static constexpr std::uint64_t kFixedBytes = 21;  // magic + four int32 fields

    std::array<char, 5> magic{'c', '?', 'r', 'v', 'l'};
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t channels = 0;
    std::int32_t shards = 0;
    std::vector<std::uint64_t> sizes;
    std::vector<std::int32_t> starts;
    std::int32_t reserved = 0;

    char codecLetter() const noexcept { return magic[1]; }

    // 25 + 12 * shards.
    std::uint64_t byte_size() const noexcept;

    // Writes byte_size() bytes at cursor and moves it past them; the caller
    // provides the room and keeps sizes and starts at shards entries.
    void serialize(char*& cursor) const;

    // Reads a header from the size bytes at cursor. A shard count outside
    // 0..1000 is reset to 0 and the tables are not read (the caller refuses
    // such a header). Returns false, with the cursor unmoved, for a container
    // that breaks its limits: shorter than its header, payload sizes whose sum
    // overflows or passes the end of the buffer, start rows that are negative,
    // decreasing or past rows, or a first start other than 0. On success the cursor stands at the first payload.
    bool parse(const char*& cursor, std::uint64_t size);

    // parse, telling which limit the bytes break: Truncated, PayloadsOutside
    // or StartRows; none on success.
    std::optional<ContainerProblem> parseChecked(const char*& cursor, std::uint64_t size);
};

} // namespace corval
