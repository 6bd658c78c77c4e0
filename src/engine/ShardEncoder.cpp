/*
 * Codes each planned band of rows in the shared parallel loop and gathers the payloads by shard
 * index.
 */
#include "engine/ShardEncoder.h"

#include "engine/ShardLoop.h"

namespace corval {

std::optional<std::vector<CorvalBytes>> encodeShards(const CorvalCodecInterface& codec, std::int32_t letter,
                                                     const cv::Mat& image, const std::vector<ShardRows>& shards,
                                                     std::int32_t threads) {
    // Sized before the loop so that each iteration writes only its own slot: the threads need no
    // lock, and payloads keep shard order whichever finishes first.
    std::vector<CorvalBytes> encoded(shards.size());
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(shards.size()),
        .raw_bytes = image.total() * image.elemSize(),
        .bytes_per_thread = leastBytesPerThread(letter, true),
    };
    const bool done = runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
        const ShardRows& shard = shards[static_cast<std::size_t>(i)];
        // A header over the image's own pixels; no rows are copied.
        const cv::Mat img = image.rowRange(shard.first, shard.end);
        return codec.encode(img, encoded[static_cast<std::size_t>(i)]);
    });
    if (!done)
        return std::nullopt;
    return encoded;
}

} // namespace corval
