#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/BmpCodec.h"
#include "codecs/PngCodec.h"
#include "codecs/QoiCodec.h"
#include "engine/ShardPlan.h"

using namespace corval;

namespace {

// Each codec's own limits: the worked plans must come out of them unchanged.
const ShardLimits kQoiLimit = QoiCodec().limits();
const ShardLimits kPngLimit = PngCodec().limits();
const ShardLimits kBmpLimit = BmpCodec().limits();

ShardGeometry geometry(std::int32_t cols, std::int32_t rows, std::int32_t channels) {
    return {.rows = rows,
            .cols = cols,
            .channels = channels,
            .pixel_bytes = static_cast<std::uint64_t>(channels)};
}

std::vector<ShardRows> evenBands(std::int32_t rows, std::int32_t height) {
    std::vector<ShardRows> bands;
    for (std::int32_t first = 0; first < rows; first += height)
        bands.push_back({first, std::min(first + height, rows)});
    return bands;
}

struct PlanCase {
    const char* name;
    ShardGeometry image;
    ShardLimits limit;
    std::int32_t threads;
    std::vector<ShardRows> shards;
};

class ShardPlanning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ShardPlanning, GivesTheListedShards) {
    const PlanCase& expected = GetParam();
    const ShardPlan plan = planShards(expected.image, expected.limit, expected.threads);
    ASSERT_TRUE(plan.ok()) << plan.refusal;
    EXPECT_EQ(plan.shards, expected.shards);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedPlans, ShardPlanning,
    ::testing::Values(
        PlanCase{"Qoi4000x3000x3on8", geometry(4000, 3000, 3), kQoiLimit, 8, evenBands(3000, 375)},
        PlanCase{"Qoi20000x50000x3on2", geometry(20000, 50000, 3), kQoiLimit, 2,
                 evenBands(50000, 12500)},
        PlanCase{"Qoi7000x200000x1on3", geometry(7000, 200000, 1), kQoiLimit, 3,
                 {{0, 66669}, {66669, 133338}, {133338, 200000}}},
        PlanCase{"Png1000x1000x1on4", geometry(1000, 1000, 1), kPngLimit, 4,
                 {{0, 252}, {252, 504}, {504, 756}, {756, 1000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rounding the count up to the threads can leave trailing shards without a
// row; those are dropped, the others keep their bands.
INSTANTIATE_TEST_SUITE_P(
    ShortenedPlans, ShardPlanning,
    ::testing::Values(
        PlanCase{"FewerRowsThanThreads", geometry(50, 3, 3), kPngLimit, 8, evenBands(3, 1)},
        PlanCase{"TenRowsOnEightThreads", geometry(64, 10, 3), kPngLimit, 8, evenBands(10, 2)},
        PlanCase{"GrayHundredRowsOnSixteen", geometry(64, 100, 1), kPngLimit, 16, evenBands(100, 9)},
        PlanCase{"OneRowOnManyThreads", geometry(1, 1, 1), kPngLimit, 64, {{0, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the geometry and team, the shards tile the image: contiguous from
// row 0 to rows, none empty, all but the last of one height, one-channel
// bands a multiple of 3 rows but the last, and (one band's worth of image)
// no more shards than threads.
TEST(ShardPlanning, ShardsAlwaysTileTheImage) {
    for (const std::int32_t channels : {1, 3})
        for (std::int32_t rows = 1; rows <= 40; ++rows)
            for (const std::int32_t threads : {1, 2, 3, 5, 8, 15, 16, 33}) {
                const ShardPlan plan = planShards(geometry(17, rows, channels), kPngLimit, threads);
                ASSERT_TRUE(plan.ok());
                ASSERT_FALSE(plan.shards.empty());
                std::int32_t next = 0;
                for (std::size_t i = 0; i < plan.shards.size(); ++i) {
                    const ShardRows shard = plan.shards[i];
                    SCOPED_TRACE(testing::Message() << rows << " rows, " << channels << " channels, "
                                                    << threads << " threads, shard " << i);
                    EXPECT_EQ(shard.first, next);
                    EXPECT_GT(shard.end, shard.first);
                    if (i + 1 < plan.shards.size()) {
                        EXPECT_EQ(shard.end - shard.first, plan.shards[0].end);
                        if (channels == 1) {
                            EXPECT_EQ((shard.end - shard.first) % 3, 0);
                        }
                    }
                    next = shard.end;
                }
                EXPECT_EQ(next, rows);
                EXPECT_LE(plan.shards.size(), static_cast<std::size_t>(threads));
            }
}

TEST(ShardPlanning, SmallLimitSplitsTheImageBeyondTheThreads) {
    // 100 bytes a shard on a 10-byte row: at most 10 rows a shard, and
    // one-channel shards come in threes, so 9.
    const ShardPlan plan = planShards(geometry(10, 95, 1), {100}, 2);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan.shards, evenBands(95, 9));
}

// Images whose bands would break a limit of the codec other than its byte
// limit get more shards; the plan is the same on every thread count that
// does not ask for more shards anyway.
struct LimitCase {
    const char* name;
    ShardGeometry image;
    ShardLimits limit;
    std::vector<std::int32_t> threads;
    std::size_t shards;
    std::int32_t rows_per_shard;  // of every shard but the last
};

class ShardPlanWithinLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ShardPlanWithinLimits, KeepsEveryShardWithinEveryLimit) {
    const LimitCase& expected = GetParam();
    const ShardLimits& limits = expected.limit;
    for (const std::int32_t threads : expected.threads) {
        SCOPED_TRACE(threads);
        const ShardPlan plan = planShards(expected.image, limits, threads);
        ASSERT_TRUE(plan.ok()) << plan.refusal;
        ASSERT_EQ(plan.shards.size(), expected.shards);
        EXPECT_EQ(plan.shards[0].end, expected.rows_per_shard);
        EXPECT_EQ(plan.shards.back().end, expected.image.rows);
        for (const ShardRows& shard : plan.shards) {
            const auto rows = static_cast<std::uint64_t>(shard.end - shard.first);
            const auto cols = static_cast<std::uint64_t>(expected.image.cols);
            EXPECT_LE(rows, limits.side);
            EXPECT_LE(rows * cols, limits.pixels);
            EXPECT_LE(rows * cols * expected.image.pixel_bytes,
                      std::min(limits.band_bytes, limits.max_supported_size));
            // The QOI kit's own test: stream height < stream pixels / width.
            const std::uint64_t packing =
                expected.image.channels == 1 ? limits.gray_rows_per_stream_row : 1;
            if (limits.stream_pixels != ShardLimits::kNone) {
                EXPECT_LT((rows + packing - 1) / packing, limits.stream_pixels / cols);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShardPlanWithinLimits,
    ::testing::Values(
        // 1,089,000,000 pixels: one band would pass the 2^30 pixels OpenCV reads back.
        LimitCase{"Png33000x33000x1", geometry(33000, 33000, 1), kPngLimit, {1, 2}, 2, 16500},
        LimitCase{"Bmp33000x33000x1", geometry(33000, 33000, 1), kBmpLimit, {1, 2}, 2, 16500},
        // 200,000,000 rows of one pixel: bands of at most 1,000,000 rows for PNG, 2^20 for BMP.
        LimitCase{"Png1x200000000x1", geometry(1, 200'000'000, 1), kPngLimit, {1}, 201, 995025},
        LimitCase{"Png1x200000000x1on2", geometry(1, 200'000'000, 1), kPngLimit, {2}, 202, 990102},
        LimitCase{"Bmp1x200000000x3", geometry(1, 200'000'000, 3), kBmpLimit, {1}, 191, 1047121},
        // 23,860 rows of 90,003 bytes fit 2147483647 bytes, but their BMP
        // file, each row padded by a byte, would not fit a payload.
        LimitCase{"Bmp30001x23860x3", geometry(30001, 23860, 3), kBmpLimit, {1, 2}, 2, 11930},
        // 400,000,000 pixels in one band: the QOI kit takes a stream only below that.
        LimitCase{"Qoi20000x20000x3", geometry(20000, 20000, 3), kQoiLimit, {1, 2}, 2, 10000},
        // 171,423 gray rows make 57,141 stream rows of 7000, the most the kit takes.
        LimitCase{"Qoi7000x171426x1", geometry(7000, 171426, 1), kQoiLimit, {1}, 2, 85713},
        // Rounding a one-channel band up to threes must not pass the byte limit.
        LimitCase{"Qoi7000x171428x1", geometry(7000, 171428, 1), kQoiLimit, {1, 2}, 2, 85716}),
    [](const auto& info) { return std::string(info.param.name); });

// A row wider than the codec reads back cannot be cut by rows; the refusal
// names the limit and what to change.
struct LimitRefusal {
    const char* name;
    ShardGeometry image;
    ShardLimits limit;
    std::string refusal;
};

class ShardPlanLimitRefusal : public ::testing::TestWithParam<LimitRefusal> {};

TEST_P(ShardPlanLimitRefusal, NamesTheLimit) {
    for (const std::int32_t threads : {1, 2, 16}) {
        const ShardPlan plan = planShards(GetParam().image, GetParam().limit, threads);
        EXPECT_EQ(plan.refusal, GetParam().refusal);
        EXPECT_TRUE(plan.shards.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShardPlanLimitRefusal,
    ::testing::Values(
        LimitRefusal{"PngRowOf200000000", geometry(200'000'000, 1, 1), kPngLimit,
                     "Image width 200000000 exceeds the codec's largest side of 1000000 pixels; "
                     "use another codec or a narrower image."},
        LimitRefusal{"BmpRowOf200000000", geometry(200'000'000, 1, 3), kBmpLimit,
                     "Image width 200000000 exceeds the codec's largest side of 1048576 pixels; "
                     "use another codec or a narrower image."},
        LimitRefusal{"RowPastTheBandBytes",
                     geometry(30, 5, 3),
                     {100, 80},
                     "Image width 30 exceeds the codec's limit of 80 bytes a shard; "
                     "use another codec or a narrower image."},
        LimitRefusal{"RowPastThePixels",
                     geometry(30, 5, 1),
                     {1000, ShardLimits::kNone, 100, 20},
                     "Image width 30 exceeds the codec's limit of 20 pixels a shard; "
                     "use another codec or a narrower image."},
        LimitRefusal{
            "GrayRowsInThreesPastTheBytes",
            geometry(40, 5, 1),
            {100},
            "Image of one channel needs bands of three rows; three rows exceed the codec's "
            "limit of 100 bytes a shard; use another codec or a narrower image."},
        LimitRefusal{"QoiRowPastTheStream", geometry(200'000'001, 1, 3), kQoiLimit,
                     "Image width 200000001 exceeds the codec's limit of 400000000 pixels a "
                     "stream; use another codec or a narrower image."},
        LimitRefusal{
            "MoreBandsThanAContainerHolds", geometry(1, 2'000'000'000, 1), kPngLimit,
            "Image needs 2001 shards of at most 999999 rows under the codec's largest side of "
            "1000000 pixels, more than a container holds (1000); use another codec or a smaller "
            "image."}),
    [](const auto& info) { return std::string(info.param.name); });

// An image that fits a single band of the codec still gets one.
TEST(ShardPlanning, OneRowAsWideAsTheCodecTakes) {
    for (const auto& [limits, side] :
         {std::pair{kPngLimit, 1'000'000}, std::pair{kBmpLimit, 1 << 20}}) {
        const ShardPlan plan = planShards(geometry(side, 1, 3), limits, 1);
        ASSERT_TRUE(plan.ok()) << plan.refusal;
        EXPECT_EQ(plan.shards, (std::vector<ShardRows>{{0, 1}}));
    }
}

struct RefusalCase {
    const char* name;
    ShardGeometry image;
    ShardLimits limit;
    std::int32_t threads;
};

class ShardPlanRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ShardPlanRefusal, LeavesNoPlan) {
    const RefusalCase& refused = GetParam();
    const ShardPlan plan = planShards(refused.image, refused.limit, refused.threads);
    EXPECT_FALSE(plan.ok());
    EXPECT_TRUE(plan.shards.empty() || plan.shards.size() > 1000);
}

INSTANTIATE_TEST_SUITE_P(
    NoPlan, ShardPlanRefusal,
    ::testing::Values(
        RefusalCase{"RowLongerThanTheLimit", geometry(1000000000, 1, 3), kPngLimit, 1},
        RefusalCase{"RowOneByteOverTheLimit", geometry(101, 5, 1), {100}, 1},
        RefusalCase{"NoRows", geometry(10, 0, 1), kPngLimit, 1},
        RefusalCase{"NoColumns", geometry(0, 10, 1), kPngLimit, 1},
        // More shards than a container can list could never be decoded.
        RefusalCase{"MoreShardsThanAContainerHolds", geometry(4, 3000, 3), kPngLimit, 1500},
        RefusalCase{"ThreadCountNearTheIntLimit", geometry(4, 5000, 3), kPngLimit, 2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShardPlanning, AThousandShardsStillFitAContainer) {
    const ShardPlan plan = planShards(geometry(4, 2000, 3), kPngLimit, 1000);
    ASSERT_TRUE(plan.ok()) << plan.refusal;
    EXPECT_EQ(plan.shards.size(), 1000u);
}

} // namespace
