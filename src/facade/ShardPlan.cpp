/*
 * Splits an image's rows into consecutive shards for a codec. planShards refuses empty input
 * first, since the later divisions need nonzero values. It then rounds the shard count up to a
 * multiple of the threads and derives the rows per shard from that count. A refusal is returned as
 * text in the plan, which may already be partly filled.
 */
#include "facade/ShardPlan.h"

#include <algorithm>
#include <limits>

#include "facade/ContainerHeader.h"

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int64_t ceilDiv(std::int64_t numerator, std::int64_t denominator) {
    return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

// Dividing twice avoids a product that could overflow; 0 means that not even one row fits.
std::int32_t rowLimit(const ShardGeometry& image, std::uint64_t max_supported_size) {
    const std::uint64_t rows = max_supported_size / image.pixel_bytes /
                               static_cast<std::uint64_t>(image.cols);
    return static_cast<std::int32_t>(std::min<std::uint64_t>(rows, kInt32Max));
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

} // namespace

ShardPlan planShards(const ShardGeometry& image, std::uint64_t max_supported_size,
                     std::int32_t threads) {
    ShardPlan plan;
    if (image.cols < 1 || image.rows < 1 || image.pixel_bytes == 0 || threads < 1) {
        plan.refusal = "Image has no rows or columns to shard.";
        return plan;
    }
    plan.row_limit = rowLimit(image, max_supported_size);
    if (plan.row_limit == 0) {
        plan.refusal = "Image row exceeds the codec's maximum supported size.";
        return plan;
    }
    // 64-bit intermediates: a thread count near INT32_MAX must not overflow
    // the rounding; such a count can never be a valid plan anyway.
    const std::int64_t count = ceilDiv(ceilDiv(image.rows, plan.row_limit), threads) * threads;
    std::int64_t rows_per_shard = ceilDiv(image.rows, count);
    // Single-channel shards start at multiples of 3 rows: 10 rows on 8 threads, all within the row
    // limit, give 2 per shard, raised to 3, so the shards are 0-3, 3-6, 6-9 and 9-10.
    if (image.channels == 1)
        rows_per_shard = ceilDiv(rows_per_shard, 3) * 3;
    // Counted before empty shards are left out, so it can exceed shards.size(): 8 against 4 in
    // that example.
    plan.count = static_cast<std::int32_t>(std::min(count, kInt32Max));
    plan.rows_per_shard = static_cast<std::int32_t>(rows_per_shard);
    plan.shards = nonEmptyShards(image.rows, count, rows_per_shard);
    if (plan.shards.size() > static_cast<std::size_t>(ContainerHeader::kMaxShards))
        plan.refusal = "Too many shards for one container; use fewer threads.";
    return plan;
}
