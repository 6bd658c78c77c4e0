#pragma once

// What the codecs and the shard planner share about one shard: the limits a
// band must keep for its codec, and the band's own geometry.

#include <cstdint>
#include <limits>

namespace corval {

// Every limit one shard must keep for its codec to encode it and give it
// back. The shard planner keeps bands within all of them, so whether an image
// encodes does not depend on how many threads cut it.
struct ShardLimits {
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t max_supported_size = 0;  // raw bytes one encode call takes: maxSupportedSize
    std::uint64_t band_bytes = kNone;  // raw bytes of a band whose payload can still be read back
    std::uint64_t side = kNone;        // widest and highest band, in pixels
    std::uint64_t pixels = kNone;      // most pixels (rows × cols) of one band
    // A stream's height must stay below stream_pixels / cols (integer
    // division); a one-channel band packs gray_rows_per_stream_row rows into
    // one stream row.
    std::uint64_t stream_pixels = kNone;
    std::uint64_t gray_rows_per_stream_row = 1;
};

// The rows of one shard as a container's header gives them.
struct BandGeometry {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int32_t channels = 0;
};

} // namespace corval
