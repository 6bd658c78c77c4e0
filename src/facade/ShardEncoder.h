#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/CorvalCodecInterface.h"
#include "facade/ContainerHeader.h"
#include "facade/ShardPlan.h"

namespace corval {

struct FreeBytes {
    void operator()(char* bytes) const noexcept { std::free(bytes); }
};

// The payloads of an image, coded straight into the buffer that becomes
// their container: room for the header first, then each payload, right
// behind the one before it when that one was done first (always, on one
// thread), or else at the start of the room kept for its largest payload.
struct EncodedShards {
    std::unique_ptr<char, FreeBytes> buffer;
    std::uint64_t header_room = 0;
    std::vector<std::uint64_t> offsets;  // where each payload lies in buffer
    std::vector<std::uint64_t> sizes;
};

// Every planned shard of the image coded in parallel on up to threads
// threads; none when a shard failed ("Encode error." logged for each).
std::optional<EncodedShards> encodeShards(const CorvalCodecInterface& codec, std::int32_t letter,
                                          const cv::Mat& image, const std::vector<ShardRows>& shards,
                                          std::int32_t threads);

// The header of the container that holds payloads of these sizes.
ContainerHeader containerHeaderFor(std::int32_t letter, const cv::Mat& image,
                                   const std::vector<ShardRows>& shards,
                                   const std::vector<std::uint64_t>& sizes);

// Header and payloads: the container's length in bytes.
std::uint64_t containerSize(const ContainerHeader& header);

// The header, then every payload back to back, moved on up to threads
// threads, in the shards' buffer cut to the container's size.
CorvalBytes assembleContainer(const ContainerHeader& header, EncodedShards shards, std::int32_t threads);

} // namespace corval
