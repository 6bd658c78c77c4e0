#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <omp.h>

#include "EngineTestSupport.h"
#include "container/ContainerHeader.h"
#include "engine/CodecPolicy.h"
#include "engine/TeamSize.h"

using namespace corval;

namespace {

using corval::test::kEngineCodecs;
using corval::test::letterName;
using corval::test::sameImage;
using corval::test::syntheticImage;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct TeamCase {
    const char* name;
    TeamWork work;
    std::int32_t most;  // before the processors and the runtime's limit
};

std::int64_t shardsPerThread(std::int32_t shards, std::int64_t threads) {
    return (shards + threads - 1) / threads;
}

// Requests far beyond the machine, work too small to share, and shards fewer
// than the threads asked for.
const TeamCase kTeamCases[] = {
    {"small image on many threads", {15, 15, 256 * 256, kMiB}, 1},
    {"one shard", {8, 1, 100 * kMiB, kMiB}, 1},
    {"fewer shards than threads", {64, 3, 100 * kMiB, kMiB}, 3},
    {"work for two threads", {8, 8, 2 * kMiB + 1, kMiB}, 2},
    {"large image", {2, 2, 36 * kMiB, kMiB}, 2},
    {"a hundred thousand threads", {100000, 40, 400 * kMiB, kMiB}, 40},
    {"INT_MAX threads", {INT_MAX, 1000, UINT64_MAX, 1}, 1000},
    {"no byte count per thread", {4, 4, 100, 0}, 4},
};

// Never more threads than the bound, and none fewer than finish the shards
// as soon as the bound would.
TEST(TeamSize, StaysWithinShardsProcessorsLimitAndWork) {
    const std::int32_t machine = std::min(omp_get_num_procs(), omp_get_thread_limit());
    for (const TeamCase& c : kTeamCases) {
        SCOPED_TRACE(c.name);
        const std::int32_t bound = std::max(1, std::min(c.most, machine));
        const std::int32_t team = teamSize(c.work);
        EXPECT_GE(team, 1);
        EXPECT_LE(team, bound);
        EXPECT_EQ(shardsPerThread(c.work.shards, team), shardsPerThread(c.work.shards, bound));
    }
}

TEST(TeamSize, UsesTheFewestThreadsThatFinishAsSoon) {
    // 15 shards, work for 8 threads: each runs 2 shards, and 8 threads do
    // that as well as 14 would.
    if (omp_get_num_procs() < 8)
        GTEST_SKIP() << "needs 8 processors";
    EXPECT_EQ(teamSize({15, 15, 8 * kMiB, kMiB}), 8);
    EXPECT_EQ(teamSize({15, 15, 14 * kMiB, kMiB}), 8);
}

// A codec added to the codec table without the engine's policy line would
// quietly run on the defaults of an unknown letter.
TEST(TeamSize, EveryCodecHasAPolicyLine) {
    for (const std::int32_t letter : kEngineCodecs) {
        const CodecPolicy* policy = codecPolicy(letter);
        ASSERT_NE(policy, nullptr) << letterName(letter);
        EXPECT_EQ(policy->letter, letter);
        for (const bool encoding : {true, false})
            EXPECT_GT(leastBytesPerThread(letter, encoding), 0u) << letterName(letter);
    }
    EXPECT_EQ(codecPolicy(kNoCodecLetter), nullptr);
    EXPECT_EQ(codecPolicy('q' + 256), nullptr);
}

int shardCount(const CorvalBytes& container) {
    ContainerHeader header;
    const char* cursor = container.data.get();
    return header.parse(cursor, container.size) ? header.shards : -1;
}

// Thread counts no machine has: the plan still follows them (one shard per
// row here), the calls run on a team the machine can hold.
TEST(HugeThreadCounts, EncodeAndDecodeLikeOneThread) {
    const cv::Mat image = syntheticImage(31, 40, 3);
    for (const std::int32_t letter : kEngineCodecs) {
        for (const std::int32_t threads : {100000, INT_MAX}) {
            SCOPED_TRACE(letterName(letter) + " " + std::to_string(threads));
            CorvalBytes container;
            ASSERT_EQ(CorvalCodecs({letter, threads}).encode(image, container), CorvalCodecs::Ok);
            EXPECT_EQ(shardCount(container), image.rows);
            cv::Mat restored;
            ASSERT_EQ(CorvalCodecs({letter, threads}).decode(restored, container), CorvalCodecs::Ok);
            EXPECT_TRUE(sameImage(restored, image));
        }
    }
}

// Threads -1 takes the runtime's default, which OMP_NUM_THREADS sets.
TEST(HugeThreadCounts, FromTheRuntimeDefault) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(100000);
    const cv::Mat image = syntheticImage(17, 25, 1);
    CorvalBytes container;
    CorvalCodecs codecs({'q', -1});
    const auto encoded = codecs.encode(image, container);
    cv::Mat restored;
    const auto decoded = encoded == CorvalCodecs::Ok ? codecs.decode(restored, container) : encoded;
    omp_set_num_threads(before);
    ASSERT_EQ(encoded, CorvalCodecs::Ok);
    ASSERT_EQ(decoded, CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

} // namespace
