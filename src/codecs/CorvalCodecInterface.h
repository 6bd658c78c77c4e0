#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/ShardShape.h"
#include "common/OwnedBytes.h"

namespace corval {

inline BandGeometry geometryOf(const cv::Mat& band) { return {band.rows, band.cols, band.channels()}; }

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

    // The most bytes encodeInto writes for a band of this geometry: the room
    // the engine keeps for the band's payload inside the container, so that
    // no payload is ever copied there. 0 for a band the codec refuses anyway.
    virtual std::uint64_t largestPayload(const BandGeometry& band) const = 0;

    // Compresses one band of rows into room, which holds
    // largestPayload(band) bytes: the payload's length, or none when the
    // band cannot be coded (room then holds no payload). Never writes past
    // room_size, whatever the pixels.
    virtual std::optional<std::uint64_t> encodeInto(const cv::Mat& image, char* room,
                                                    std::uint64_t room_size) const = 0;

    // encodeInto for a caller that wants the band's payload on its own: on
    // success output owns it (in a buffer of the largest payload's size); on
    // failure output is left as it was.
    bool encode(const cv::Mat& image, CorvalBytes& output) const {
        const std::uint64_t room_size = largestPayload(geometryOf(image));
        CorvalBytes payload = ownedBytes(room_size);
        const std::optional<std::uint64_t> size = encodeInto(image, payload.data.get(), room_size);
        if (!size)
            return false;
        payload.size = *size;
        output = std::move(payload);
        return true;
    }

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
