/*
 * Runs the shard planner on the image's geometry without encoding anything and hands back its
 * refusal text.
 */
#include "engine/EncodeRefusal.h"

#include "codecs/CodecRegistry.h"
#include "engine/ShardPlan.h"

namespace corval {

std::string shardPlanRefusal(const cv::Mat& image, std::int32_t codec_letter, std::int32_t threads) {
    const CodecPointer codec = createCodec(codec_letter);
    // Without a codec there are no limits to plan by.
    if (!codec || image.empty() || image.dims != 2)
        return {};
    const ShardGeometry geometry{
        .rows = image.rows,
        .cols = image.cols,
        .channels = image.channels(),
        .pixel_bytes = image.elemSize(),
    };
    return planShards(geometry, codec->limits(), threads).refusal;
}

} // namespace corval
