#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/ShardShape.h"

namespace corval {

// One shard codec. Implementations hold no state, so one object serves every
// thread of a shard loop at once. They never log and never throw: a shard that
// cannot be coded yields false and the caller reports it.
class CorvalCodecInterface {
public:
    virtual ~CorvalCodecInterface() = default;

    // Largest shard, in raw image bytes, that one encode call takes; the shard
    // planner derives the band height from it.
    virtual std::size_t maxSupportedSize() const = 0;

    // maxSupportedSize and whatever else bounds a shard that the codec must
    // read back: a largest side or pixel count, headroom for its file format.
    virtual ShardLimits limits() const { return {maxSupportedSize()}; }

    // Compresses one band of rows. On success output owns a new payload,
    // held in whatever storage the codec made it in (the caller only reads it
    // and drops it); on failure output is left as it was.
    virtual bool encode(const cv::Mat& image, CorvalBytes& output) const = 0;

    // Restores one band. target arrives with the band's rows, width and type;
    // on success it holds the pixels, in its own storage when the payload's
    // geometry matches. payload is only read.
    virtual bool decode(cv::Mat& target, const CorvalBytes& payload) const = 0;

    // decode for a band of an image that nobody sees when a shard fails (the
    // engine then releases the whole image): the codec may write straight
    // into the band and leave it half-written when it returns false.
    virtual bool decodeBand(cv::Mat& band, const CorvalBytes& payload) const {
        return decode(band, payload);
    }

    // Whether the payload's own header declares exactly this band and the
    // payload is long enough to hold such a band. It reads a few header bytes
    // only, so decode can refuse a forged container before it allocates the
    // image that the container claims.
    virtual bool declaresBand(const CorvalBytes& payload, const BandGeometry& band) const = 0;
};

using CodecPointer = std::unique_ptr<CorvalCodecInterface>;

} // namespace corval
