#include "engine/ShardDecoder.h"

#include "common/PageAdvice.h"
#include "engine/ShardLoop.h"

namespace corval {

namespace {

// A view into the caller's container that releases nothing.
CorvalBytes viewOf(const char* data, std::uint64_t size) {
    return {std::shared_ptr<char>(const_cast<char*>(data), DoNothingDeleter()), size};
}

// The codec either wrote through the view or handed back storage of its own;
// only a band of exactly the shard's geometry may be copied into the image.
bool decodeShard(const CorvalCodecInterface& codec, cv::Mat band, const CorvalBytes& payload) {
    cv::Mat img = band;
    if (!codec.decode(img, payload))
        return false;
    if (img.data == band.data)
        return true;
    if (img.size() != band.size() || img.type() != band.type())
        return false;
    img.copyTo(band);
    return true;
}

} // namespace

std::vector<CorvalBytes> payloadViews(const ContainerLayout& layout, const char* container) {
    std::vector<CorvalBytes> payloads;
    payloads.reserve(layout.shards.size());
    for (const ShardLayout& shard : layout.shards)
        payloads.push_back(viewOf(container + shard.payload_offset, shard.payload_size));
    return payloads;
}

std::int32_t firstForgedShard(const CorvalCodecInterface& codec, const ContainerLayout& layout) {
    for (std::size_t i = 0; i < layout.shards.size(); ++i) {
        const ShardLayout& shard = layout.shards[i];
        const BandGeometry band{.rows = shard.rows, .cols = layout.cols, .channels = layout.channels};
        if (band.rows == 0 || shard.payload_size < codec.leastPayloadSize(band))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool decodeShards(const CorvalCodecInterface& codec, const ContainerLayout& layout,
                  const std::vector<CorvalBytes>& payloads, cv::Mat& image, std::int32_t threads) {
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(layout.shards.size()),
        .raw_bytes = image.total() * image.elemSize(),
        .bytes_per_thread = leastBytesPerThread(layout.codec_letter, false),
    };
    // The image is fresh: its pages are first touched by the shards.
    corval::adviseHugePages(image.data, work.raw_bytes);
    return runShards(work, {"decode", "Decode error."}, [&](std::int32_t i) {
        const ShardLayout& shard = layout.shards[static_cast<std::size_t>(i)];
        return decodeShard(codec, image.rowRange(shard.first_row, shard.first_row + shard.rows),
                           payloads[static_cast<std::size_t>(i)]);
    });
}

} // namespace corval
