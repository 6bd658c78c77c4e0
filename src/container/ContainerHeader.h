#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace corval {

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

    // Reads the header at cursor, of the size bytes there, into the record and
    // moves the cursor to the first payload. A shard count outside
    // 0..kMaxShards is set to 0 and the tables are left unread. False, with the
    // cursor unmoved, when the bytes end inside the header. It reads what the
    // bytes say and judges nothing: the container reader checks the record.
    bool parse(const char*& cursor, std::uint64_t size);
};

} // namespace corval
