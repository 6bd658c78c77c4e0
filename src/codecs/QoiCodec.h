#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/CorvalCodecInterface.h"

namespace corval {

// Shard payload: a standard QOI stream followed by an ImageHeader that
// restores the exact OpenCV geometry and type. Three-channel pixels go to the
// stream as stored (blue in the red slot); a one-channel image is packed three
// gray bytes to a pixel, three image rows to a stream row, zero-filled at the
// end. Messages go to std::cout.
class QoiCodec final : public CorvalCodecInterface {
public:
    // 400,000,000 three-byte pixels; qoixx refuses a stream of that many.
    static constexpr std::size_t kMaxSupportedSize = 1'200'000'000;

    std::size_t maxSupportedSize() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;
    ShardLimits limits() const override;
    std::uint64_t leastPayloadSize(const BandGeometry& band) const override;
};

// The trailer after the stream: three little-endian 32-bit integers.
struct ImageHeader {
    static constexpr std::size_t kSize = 12;

    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t type = 0;
};

} // namespace corval
