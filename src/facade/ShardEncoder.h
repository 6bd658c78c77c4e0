#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/CorvalCodecInterface.h"
#include "facade/ContainerHeader.h"
#include "facade/ShardPlan.h"

namespace corval {

// One payload for each planned shard of the image, coded in parallel on up to
// threads threads; none when a shard failed ("Encode error." logged for each).
std::optional<std::vector<CorvalBytes>> encodeShards(const CorvalCodecInterface& codec,
                                                     std::int32_t letter, const cv::Mat& image,
                                                     const std::vector<ShardRows>& shards,
                                                     std::int32_t threads);

// The header of the container that holds these payloads of the image.
ContainerHeader containerHeaderFor(std::int32_t letter, const cv::Mat& image,
                                   const std::vector<ShardRows>& shards,
                                   const std::vector<CorvalBytes>& payloads);

// Header and payloads: the container's length in bytes.
std::uint64_t containerSize(const ContainerHeader& header);

// The header, then every payload back to back, in one buffer of the final
// size, copied on up to threads threads; the payloads are used up.
CorvalBytes assembleContainer(const ContainerHeader& header, std::vector<CorvalBytes> payloads,
                              std::int32_t threads);

} // namespace corval
