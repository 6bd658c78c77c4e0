#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/ShardShape.h"

namespace corval {

// The rows, width and channels of a band, as the container's header gives them.
inline BandGeometry bandGeometryOf(const cv::Mat& band) { return {band.rows, band.cols, band.channels()}; }

// One shard codec. Implementations hold no state, so one object serves every
// thread of a shard loop at once. They never log and never throw: a shard that
// cannot be coded yields false and the caller reports it.
class CorvalCodecInterface {
public:
    virtual ~CorvalCodecInterface() = default;

    // Largest shard, in raw image bytes, that one encode call takes; the shard
    // planner derives the band height from it.
    virtual std::size_t maxSupportedSize() const = 0;

    // Compresses one band of rows. On success output owns the new payload, an
    // array of char released with delete[]; on failure output is left as it was.
    virtual bool encode(const cv::Mat& image, CorvalBytes& output) const = 0;

    // Restores one band. target arrives with the band's rows, width and type;
    // on success it holds the pixels, in its own storage when the payload's
    // geometry matches, otherwise in storage the codec gave it. payload is
    // only read.
    virtual bool decode(cv::Mat& target, const CorvalBytes& payload) const = 0;

    // maxSupportedSize and whatever else bounds a shard that the codec must
    // read back: a largest side or pixel count, headroom for its file format.
    virtual ShardLimits limits() const { return {maxSupportedSize()}; }

    // No payload that decode accepts for a band of this geometry, in any
    // layout it takes, is shorter. Known from the container's header alone,
    // it lets decode refuse a few forged bytes that claim a huge image before
    // that image is allocated.
    virtual std::uint64_t leastPayloadSize(const BandGeometry& band) const = 0;
};

using CodecPointer = std::unique_ptr<CorvalCodecInterface>;

} // namespace corval
