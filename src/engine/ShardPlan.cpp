#include "engine/ShardPlan.h"

#include <algorithm>
#include <limits>

#include "container/ContainerHeader.h"

namespace corval {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int64_t ceilDiv(std::int64_t numerator, std::int64_t denominator) {
    return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

std::int32_t clampedRows(std::uint64_t rows) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(rows, kInt32Max));
}

std::int32_t rowLimit(const ShardGeometry& image, std::uint64_t max_supported_size) {
    return clampedRows(max_supported_size / image.pixel_bytes /
                       static_cast<std::uint64_t>(image.cols));
}

// The most rows of one band under one of the codec's limits, and that limit
// in words for a refusal.
struct BandLimit {
    std::uint64_t rows = 0;
    std::string limit;
};

std::string sideLimit(const ShardLimits& limits) {
    return "the codec's largest side of " + std::to_string(limits.side) + " pixels";
}

// Band rows whose stream stays below stream_pixels / cols rows.
std::uint64_t streamBandRows(const ShardGeometry& image, const ShardLimits& limits) {
    if (limits.stream_pixels == ShardLimits::kNone)
        return ShardLimits::kNone;
    const std::uint64_t heights = limits.stream_pixels / static_cast<std::uint64_t>(image.cols);
    const std::uint64_t stream_rows = heights == 0 ? 0 : heights - 1;
    return stream_rows * (image.channels == 1 ? limits.gray_rows_per_stream_row : 1);
}

BandLimit tightestBandLimit(const ShardGeometry& image, const ShardLimits& limits) {
    const auto cols = static_cast<std::uint64_t>(image.cols);
    const std::uint64_t band_bytes = std::min(limits.max_supported_size, limits.band_bytes);
    const BandLimit candidates[] = {
        {band_bytes / image.pixel_bytes / cols,
         "the codec's limit of " + std::to_string(band_bytes) + " bytes a shard"},
        {limits.side, sideLimit(limits)},
        {limits.pixels / cols,
         "the codec's limit of " + std::to_string(limits.pixels) + " pixels a shard"},
        {streamBandRows(image, limits),
         "the codec's limit of " + std::to_string(limits.stream_pixels) + " pixels a stream"},
    };
    return *std::min_element(
        std::begin(candidates), std::end(candidates),
        [](const BandLimit& a, const BandLimit& b) { return a.rows < b.rows; });
}

std::vector<ShardRows> nonEmptyShards(std::int32_t rows, std::int64_t count,
                                      std::int64_t rows_per_shard) {
    // One shard past the container's limit is enough to refuse the plan.
    constexpr auto kEnough = static_cast<std::size_t>(ContainerHeader::kMaxShards) + 1;
    std::vector<ShardRows> shards;
    for (std::int64_t i = 0; i < count && i * rows_per_shard < rows && shards.size() < kEnough; ++i)
        shards.push_back({static_cast<std::int32_t>(i * rows_per_shard),
                          static_cast<std::int32_t>(std::min<std::int64_t>((i + 1) * rows_per_shard, rows))});
    return shards;
}

std::string tooWideFor(const ShardGeometry& image, const std::string& limit) {
    return "Image width " + std::to_string(image.cols) + " exceeds " + limit +
           "; use another codec or a narrower image.";
}

} // namespace

ShardPlan planShards(const ShardGeometry& image, const ShardLimits& limits, std::int32_t threads) {
    ShardPlan plan;
    if (image.cols < 1 || image.rows < 1 || image.pixel_bytes == 0 || threads < 1) {
        plan.refusal = "Image has no rows or columns to shard.";
        return plan;
    }
    const std::int32_t row_limit = rowLimit(image, limits.max_supported_size);
    if (row_limit == 0) {
        plan.refusal = "Image row exceeds the codec's maximum supported size.";
        return plan;
    }
    // Rows cannot be cut, so a row too wide for the codec leaves no plan.
    if (static_cast<std::uint64_t>(image.cols) > limits.side) {
        plan.refusal = tooWideFor(image, sideLimit(limits));
        return plan;
    }
    const BandLimit band = tightestBandLimit(image, limits);
    if (band.rows == 0) {
        plan.refusal = tooWideFor(image, band.limit);
        return plan;
    }
    std::int64_t band_rows = clampedRows(band.rows);
    // One-channel bands are cut in threes, so only whole threes fit a band;
    // a band of fewer rows than three serves an image no higher than itself.
    if (image.channels == 1 && band_rows >= 3) {
        band_rows -= band_rows % 3;
    } else if (image.channels == 1 && image.rows > band_rows) {
        plan.refusal = "Image of one channel needs bands of three rows; three rows exceed " +
                       band.limit + "; use another codec or a narrower image.";
        return plan;
    }
    const std::int64_t bands =
        std::max(ceilDiv(image.rows, row_limit), ceilDiv(image.rows, band_rows));
    if (bands > ContainerHeader::kMaxShards) {
        plan.refusal = "Image needs " + std::to_string(bands) + " shards of at most " +
                       std::to_string(band_rows) + " rows under " + band.limit +
                       ", more than a container holds (" +
                       std::to_string(ContainerHeader::kMaxShards) +
                       "); use another codec or a smaller image.";
        return plan;
    }
    // 64-bit intermediates: a thread count near INT32_MAX must not overflow
    // the rounding; such a count can never be a valid plan anyway.
    const std::int64_t count = ceilDiv(bands, threads) * threads;
    std::int64_t rows_per_shard = ceilDiv(image.rows, count);
    if (image.channels == 1)
        rows_per_shard = ceilDiv(rows_per_shard, 3) * 3;
    plan.shards = nonEmptyShards(image.rows, count, rows_per_shard);
    if (plan.shards.size() > static_cast<std::size_t>(ContainerHeader::kMaxShards))
        plan.refusal = "Too many shards for one container; use fewer threads.";
    return plan;
}

} // namespace corval
