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
// A band without rows is forged too: the encoder never writes one.
// Returns the first shard that breaks the claim, or -1.
std::int32_t firstForgedShard(const CorvalCodecInterface& codec, const ContainerLayout& layout);

// Decodes every shard into its rows of image, which has the layout's
// geometry, in parallel on up to threads threads; false when a shard failed
// ("Decode error." logged for each).
bool decodeShards(const CorvalCodecInterface& codec, const ContainerLayout& layout,
                  const std::vector<CorvalBytes>& payloads, cv::Mat& image, std::int32_t threads);

} // namespace corval
