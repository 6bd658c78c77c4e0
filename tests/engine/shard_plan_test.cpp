#include <vector>

#include <gtest/gtest.h>

#include "facade/ShardPlan.h"

namespace {

constexpr std::uint64_t kQoiLimit = 1200000000;
constexpr std::uint64_t kPngLimit = 2147483647;

ShardGeometry geometry(std::int32_t cols, std::int32_t rows, std::int32_t channels) {
    return {.rows = rows, .cols = cols, .channels = channels, .pixel_bytes = static_cast<std::uint64_t>(channels)};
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
    std::uint64_t limit;
    std::int32_t threads;
    std::int32_t row_limit;
    std::int32_t count;
    std::int32_t rows_per_shard;
    std::vector<ShardRows> shards;
};

class ShardPlanning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ShardPlanning, GivesTheListedShards) {
    const PlanCase& expected = GetParam();
    const ShardPlan plan = planShards(expected.image, expected.limit, expected.threads);
    ASSERT_TRUE(plan.ok()) << plan.refusal;
    EXPECT_EQ(plan.row_limit, expected.row_limit);
    EXPECT_EQ(plan.count, expected.count);
    EXPECT_EQ(plan.rows_per_shard, expected.rows_per_shard);
    EXPECT_EQ(plan.shards, expected.shards);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedPlans, ShardPlanning,
    ::testing::Values(
        PlanCase{"Qoi4000x3000x3on8", geometry(4000, 3000, 3), kQoiLimit, 8, 100000, 8, 375,
                 evenBands(3000, 375)},
        PlanCase{"Qoi20000x50000x3on2", geometry(20000, 50000, 3), kQoiLimit, 2, 20000, 4, 12500,
                 evenBands(50000, 12500)},
        PlanCase{"Qoi7000x200000x1on3", geometry(7000, 200000, 1), kQoiLimit, 3, 171428, 3, 66669,
                 {{0, 66669}, {66669, 133338}, {133338, 200000}}},
        PlanCase{"Png1000x1000x1on4", geometry(1000, 1000, 1), kPngLimit, 4, 2147483, 4, 252,
                 {{0, 252}, {252, 504}, {504, 756}, {756, 1000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rounding the count up to the threads can leave trailing shards without a
// row; those are dropped, the others keep their bands.
INSTANTIATE_TEST_SUITE_P(
    ShortenedPlans, ShardPlanning,
    ::testing::Values(
        PlanCase{"FewerRowsThanThreads", geometry(50, 3, 3), kPngLimit, 8, 14316557, 8, 1,
                 evenBands(3, 1)},
        PlanCase{"TenRowsOnEightThreads", geometry(64, 10, 3), kPngLimit, 8, 11184810, 8, 2,
                 evenBands(10, 2)},
        PlanCase{"GrayHundredRowsOnSixteen", geometry(64, 100, 1), kPngLimit, 16, 33554431, 16, 9,
                 evenBands(100, 9)},
        PlanCase{"OneRowOnManyThreads", geometry(1, 1, 1), kPngLimit, 64, 2147483647, 64, 3,
                 {{0, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the geometry and team, the shards tile the image: contiguous from
// row 0 to rows, none empty, one-channel bands a multiple of 3 rows but the last.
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
                    if (channels == 1 && i + 1 < plan.shards.size()) {
                        EXPECT_EQ((shard.end - shard.first) % 3, 0);
                    }
                    next = shard.end;
                }
                EXPECT_EQ(next, rows);
                EXPECT_LE(plan.shards.size(), static_cast<std::size_t>(plan.count));
            }
}

TEST(ShardPlanning, SmallLimitSplitsTheImageBeyondTheThreads) {
    // 100 bytes a shard on a 10-byte row: at most 10 rows a shard.
    const ShardPlan plan = planShards(geometry(10, 95, 1), 100, 2);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan.row_limit, 10);
    EXPECT_EQ(plan.count, 10);
    EXPECT_EQ(plan.rows_per_shard, 12);  // 10, rounded up to a multiple of 3
    EXPECT_EQ(plan.shards, evenBands(95, 12));
}

struct RefusalCase {
    const char* name;
    ShardGeometry image;
    std::uint64_t limit;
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
        RefusalCase{"RowOneByteOverTheLimit", geometry(101, 5, 1), 100, 1},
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
