#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/CorvalCodecInterface.h"
#include "container/ContainerReader.h"

namespace corval {

// Views of every shard's payload inside the container's bytes; nothing is copied.
std::vector<CorvalBytes> payloadViews(const ContainerLayout& layout, const char* container);

// The header's geometry is only a claim that its payloads must be long
// enough to keep: checked from the header alone, before the image is
// allocated, so that a few forged bytes cannot make decode take gigabytes.
// A band without rows breaks the claim too: the encoder never writes one.
// Returns the first shard whose payload is too short for its rows, or -1.
std::int32_t firstUndersizedShard(const CorvalCodecInterface& codec, const ContainerLayout& layout);

// Decodes every shard into its rows of image, which has the layout's
// geometry, in parallel on up to threads threads; false when a shard failed
// ("Decode error." logged for each).
bool decodeShards(const CorvalCodecInterface& codec, const ContainerLayout& layout,
                  const std::vector<CorvalBytes>& payloads, cv::Mat& image, std::int32_t threads);

// Image rows [first, end), end excluded.
struct RowRange {
    std::int32_t first = 0;
    std::int32_t end = 0;
};

// Shards [first, end) of a layout, end excluded.
struct ShardRange {
    std::int32_t first = 0;
    std::int32_t end = 0;
};

// A non-empty range inside the layout's rows.
bool isRowRangeOf(const ContainerLayout& layout, RowRange rows) noexcept;

// The shards whose rows meet rows, a range inside the image.
ShardRange shardsMeeting(const ContainerLayout& layout, RowRange rows);

// Decodes the shards whose rows meet rows into band, which holds just those
// rows at the layout's width and type, in parallel on a team sized by the
// shards read. A shard inside the range is decoded straight into its rows of
// band; one that the range cuts is decoded into a shard of its own and only
// the rows in range are copied. False when a shard failed ("Decode error."
// logged for each).
bool decodeShardRows(const CorvalCodecInterface& codec, const ContainerLayout& layout,
                     const std::vector<CorvalBytes>& payloads, RowRange rows, cv::Mat& band,
                     std::int32_t threads);

} // namespace corval
