#pragma once

#include "codecs/CorvalCodecInterface.h"

namespace corval {

// Shards stored as BMP files, byte for byte those OpenCV's BMP writer makes.
class BmpCodec final : public CorvalCodecInterface {
public:
    std::size_t maxSupportedSize() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;
    ShardLimits limits() const override;
    std::uint64_t leastPayloadSize(const BandGeometry& band) const override;
};

} // namespace corval
