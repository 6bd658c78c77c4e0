#pragma once

#include "codecs/CorvalCodecInterface.h"

namespace corval {

// Shards stored as PNG files, as cv::imencode writes them.
class PngCodec final : public CorvalCodecInterface {
public:
    std::size_t maxSupportedSize() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;
    ShardLimits limits() const override;
    std::uint64_t leastPayloadSize(const BandGeometry& band) const override;
};

} // namespace corval
