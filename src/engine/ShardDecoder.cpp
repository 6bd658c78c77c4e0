/*
 * Decodes a container's shards in parallel, for the whole image or for a range of rows, each shard
 * writing only to its own rows of the shared output. The layout has to come checked from
 * readContainer, since its offsets and rows are used here as they stand. payloadViews makes the
 * list that both decoding functions take, indexed by the shard's number in the layout, even when
 * only some shards are decoded.
 */
#include "engine/ShardDecoder.h"

#include <algorithm>

#include "common/BytesView.h"
#include "common/PageAdvice.h"
#include "engine/ShardLoop.h"

namespace corval {

namespace {

// The codec either wrote through the view or handed back storage of its own;
// only a band of exactly the shard's geometry may be copied into the image.
bool decodeShard(const CorvalCodecInterface& codec, cv::Mat band, const CorvalBytes& payload) {
    // A second Mat header on the same pixels: if the codec reallocates img, band still points at
    // the output rows.
    cv::Mat img = band;
    if (!codec.decode(img, payload))
        return false;
    if (img.data == band.data)
        return true;
    if (img.size() != band.size() || img.type() != band.type())
        return false;
    // copyTo would reallocate a band of another size or type, and the pixels would never reach the
    // image; the test above rules that out.
    img.copyTo(band);
    return true;
}

// A shard that the range cuts: decoded whole aside, then only its rows in
// range are copied, so the band never holds rows it was not asked for.
bool decodeCutShard(const CorvalCodecInterface& codec, const ShardLayout& shard, const CorvalBytes& payload,
                    RowRange rows, cv::Mat& band) {
    cv::Mat whole(shard.rows, band.cols, band.type());
    // A fresh buffer each call, first touched by the codec, as decode's image.
    corval::adviseHugePages(whole.data, whole.total() * whole.elemSize());
    if (!decodeShard(codec, whole, payload))
        return false;
    // Image rows are shifted into two other counts, one from the shard's first row and one from
    // the range's. For range 5 to 12 and a shard of rows 8 to 16, first is 8 and end is 12: rows 0
    // to 4 of whole go to rows 3 to 7 of band.
    const std::int32_t first = std::max(rows.first, shard.first_row);
    const std::int32_t end = std::min(rows.end, shard.first_row + shard.rows);
    whole.rowRange(first - shard.first_row, end - shard.first_row)
        .copyTo(band.rowRange(first - rows.first, end - rows.first));
    return true;
}

std::uint64_t rawBytesOf(const ContainerLayout& layout, ShardRange shards) {
    std::uint64_t rows = 0;
    for (std::int32_t i = shards.first; i < shards.end; ++i)
        rows += static_cast<std::uint64_t>(layout.shards[static_cast<std::size_t>(i)].rows);
    // Widened to 64 bits before multiplying, so large images do not overflow int32; each channel
    // value counts as one byte.
    return rows * static_cast<std::uint64_t>(layout.cols) * static_cast<std::uint64_t>(layout.channels);
}

// The shard holding row, among shards that cover the image in order.
std::int32_t shardHolding(const ContainerLayout& layout, std::int32_t row) {
    // Finds the first shard that starts after row; the one before it holds the row. With starts 0,
    // 4, 4, 9 and row 4 that is index 3, so the result is 2, which passes over the empty shard 1.
    const auto after = std::upper_bound(layout.shards.begin(), layout.shards.end(), row,
                                        [](std::int32_t r, const ShardLayout& shard) { return r < shard.first_row; });
    return static_cast<std::int32_t>(after - layout.shards.begin()) - 1;
}

} // namespace

std::vector<CorvalBytes> payloadViews(const ContainerLayout& layout, const char* container) {
    std::vector<CorvalBytes> payloads;
    payloads.reserve(layout.shards.size());
    // The views point into container, so its bytes must outlive them.
    for (const ShardLayout& shard : layout.shards)
        payloads.push_back(viewOf(container + shard.payload_offset, shard.payload_size));
    return payloads;
}

std::int32_t firstUndersizedShard(const CorvalCodecInterface& codec, const ContainerLayout& layout) {
    for (std::size_t i = 0; i < layout.shards.size(); ++i) {
        const ShardLayout& shard = layout.shards[i];
        const BandGeometry band{.rows = shard.rows, .cols = layout.cols, .channels = layout.channels};
        // The row test comes first, so the codec is never asked about a band of no rows.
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
    // The shards' row ranges do not overlap, so the threads write to the image without a lock.
    return runShards(work, {"decode", "Decode error."}, [&](std::int32_t i) {
        const ShardLayout& shard = layout.shards[static_cast<std::size_t>(i)];
        return decodeShard(codec, image.rowRange(shard.first_row, shard.first_row + shard.rows),
                           payloads[static_cast<std::size_t>(i)]);
    });
}

bool isRowRangeOf(const ContainerLayout& layout, RowRange rows) noexcept {
    return rows.first >= 0 && rows.first < rows.end && rows.end <= layout.rows;
}

ShardRange shardsMeeting(const ContainerLayout& layout, RowRange rows) {
    // end is excluded, so the last row wanted is end - 1: with starts 0, 4, 8, rows 4 to 8 give
    // shards 1 to 2, which is shard 1 alone.
    return {shardHolding(layout, rows.first), shardHolding(layout, rows.end - 1) + 1};
}

bool decodeShardRows(const CorvalCodecInterface& codec, const ContainerLayout& layout,
                     const std::vector<CorvalBytes>& payloads, RowRange rows, cv::Mat& band,
                     std::int32_t threads) {
    const ShardRange shards = shardsMeeting(layout, rows);
    // The work is counted in whole shards, not in the rows asked for, because a cut shard is still
    // decoded in full.
    const TeamWork work{
        .requested = threads,
        .shards = shards.end - shards.first,
        .raw_bytes = rawBytesOf(layout, shards),
        .bytes_per_thread = leastBytesPerThread(layout.codec_letter, false),
    };
    corval::adviseHugePages(band.data, band.total() * band.elemSize());
    return runShards(work, {"decode", "Decode error."}, [&](std::int32_t i) {
        // The loop counts from 0 within the range, while layout and payloads are indexed by the
        // container's own shard numbers.
        const auto index = static_cast<std::size_t>(shards.first + i);
        const ShardLayout& shard = layout.shards[index];
        const std::int32_t shard_end = shard.first_row + shard.rows;
        // For range 5 to 12, a shard of rows 4 to 8 is cut, while one of rows 8 to 12 goes
        // straight into rows 3 to 7 of band.
        if (shard.first_row < rows.first || shard_end > rows.end)
            return decodeCutShard(codec, shard, payloads[index], rows, band);
        return decodeShard(codec, band.rowRange(shard.first_row - rows.first, shard_end - rows.first),
                           payloads[index]);
    });
}

} // namespace corval
