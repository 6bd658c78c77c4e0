#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "container/ContainerHeader.h"
#include "engine/ShardPlan.h"

namespace corval {

// The header of the container that holds these payloads.
ContainerHeader containerHeaderFor(std::int32_t letter, const cv::Mat& image,
                                   const std::vector<ShardRows>& shards,
                                   const std::vector<CorvalBytes>& payloads);

// Header and payloads: the container's length in bytes.
std::uint64_t containerSize(const ContainerHeader& header);

// One new array of exactly the container's size, released with delete[]:
// the header, then every payload copied once, in parallel on up to threads
// threads. Each payload is released as soon as it is copied; where the
// codec's policy asks for it (releasesWhileCopying), its pages go back while
// it is copied.
CorvalBytes assembleContainer(const ContainerHeader& header, std::vector<CorvalBytes> payloads,
                              std::int32_t letter, std::uint64_t raw_bytes, std::int32_t threads);

} // namespace corval
