#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/CorvalCodecInterface.h"
#include "engine/ShardPlan.h"

namespace corval {

// Every planned shard of the image coded in parallel by the codec's encode,
// on up to threads threads, one payload a slot; none when a shard failed
// ("Encode error." logged for each).
std::optional<std::vector<CorvalBytes>> encodeShards(const CorvalCodecInterface& codec, std::int32_t letter,
                                                     const cv::Mat& image, const std::vector<ShardRows>& shards,
                                                     std::int32_t threads);

} // namespace corval
