#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/ShardShape.h"

namespace corval {

// Rows [first, end) of one shard.
struct ShardRows {
    std::int32_t first = 0;
    std::int32_t end = 0;
    bool operator==(const ShardRows&) const = default;
};

// What the encoder needs to know of an image to cut it into shards.
struct ShardGeometry {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int32_t channels = 0;
    std::uint64_t pixel_bytes = 0;  // all channels of one pixel (elemSize)
};

struct ShardPlan {
    std::vector<ShardRows> shards;  // every one holds at least one row
    std::string refusal;            // why the image admits no plan, naming the limit

    bool ok() const noexcept { return refusal.empty(); }
};

// Bands of equal height but the last, their number a multiple of threads so that
// the static schedule gives every thread the same share, one-channel bands a
// multiple of 3 rows high (the QOI codec packs three gray bytes to a pixel).
// The count is the byte limit's, raised where a band would break another of
// the codec's limits, so an image that encodes on one thread count encodes on
// every other. When rounding leaves trailing shards without rows (fewer rows
// than threads) they are dropped rather than written as empty or out-of-image
// bands.
ShardPlan planShards(const ShardGeometry& image, const ShardLimits& limits, std::int32_t threads);

} // namespace corval
