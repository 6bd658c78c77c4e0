/*
 * Encodes images of a gigabyte and more, checks that the log gives the expected row ranges of the
 * shards, and decodes the container back to identical pixels. Each table entry supplies the
 * image's shape, the thread count, the expected log lines and the memory needed; a case is skipped
 * when that memory or the codec is not there. A separate test sends random pixels through the same
 * round trip with two and three threads.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CorvalCodecs.h"
#include "codecs/CodecRegistry.h"
#include "support/LogCapture.h"
#include "support/MemoryNeed.h"

using namespace corval;

namespace {

using corval::test::LogCapture;

struct LargePlan {
    const char* name;
    std::int32_t letter;
    int cols, rows, channels, threads;
    std::vector<std::string> sharding;
    std::uint64_t memory;  // the peak measured, and a tenth more
};

class LargeWorkedPlan : public ::testing::TestWithParam<LargePlan> {};

// Gigabyte images: a flat synthetic one is enough to see the plan in the log
// and the round trip through it.
TEST_P(LargeWorkedPlan, LogsItsShardsAndRoundTrips) {
    const LargePlan& plan = GetParam();
    // Must come before the image is allocated: 20000 x 50000 x 3 channels is already 3 GB.
    CORVAL_SKIP_WITHOUT_MEMORY(plan.memory);
    if (!createCodec(plan.letter))
        GTEST_SKIP() << "codec " << static_cast<char>(plan.letter) << " is not registered";
    cv::Mat image(plan.rows, plan.cols, CV_MAKETYPE(CV_8U, plan.channels), cv::Scalar::all(0));
    // One bright row in the middle: an output left all zero would fail the comparison.
    image.row(plan.rows / 2).setTo(cv::Scalar::all(200));
    const LogCapture log;
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({plan.letter, plan.threads}).encode(image, container), CorvalCodecs::Ok);
    std::vector<std::string> sharding;
    for (const std::string& message : log.messages("encode"))
        if (message.starts_with("    Sharding "))
            sharding.push_back(message);
    EXPECT_EQ(sharding, plan.sharding);
    cv::Mat restored;
    ASSERT_EQ(CorvalCodecs({plan.letter, 2}).decode(restored, container), CorvalCodecs::Ok);
    EXPECT_EQ(cv::norm(restored, image, cv::NORM_INF), 0);
}

// The last shard takes what remains: 200000 rows on three threads give two shards of 66669 rows
// and one of 66662.
INSTANTIATE_TEST_SUITE_P(
    Qoi, LargeWorkedPlan,
    ::testing::Values(
        LargePlan{"Colour20000x50000on2", 'q', 20000, 50000, 3, 2,
                  {"    Sharding 0: 0 - 12500", "    Sharding 1: 12500 - 25000",
                   "    Sharding 2: 25000 - 37500", "    Sharding 3: 37500 - 50000"},
                  6.7_GB},
        LargePlan{"Gray7000x200000on3", 'q', 7000, 200000, 1, 3,
                  {"    Sharding 0: 0 - 66669", "    Sharding 1: 66669 - 133338",
                   "    Sharding 2: 133338 - 200000"},
                  3.2_GB}),
    [](const auto& info) { return std::string(info.param.name); });

// Noise makes payloads larger than the image, so each one gives its pages
// back as it is copied: every byte must still arrive.
TEST(LargeContainer, PayloadsGivenBackAsCopiedKeepEveryByte) {
    CORVAL_SKIP_WITHOUT_MEMORY(0.4_GB);
    cv::Mat noise(4000, 6000, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (const int threads : {2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CorvalBytes container;
        ASSERT_EQ(CorvalCodecs({'q', threads}).encode(noise, container), CorvalCodecs::Ok);
        // The noise is 4000 x 6000 x 3 = 72000000 bytes and 64 << 20 is 67108864, so a container
        // much smaller than the image stops the test here.
        ASSERT_GE(container.size, std::uint64_t{64} << 20);
        cv::Mat restored;
        ASSERT_EQ(CorvalCodecs({'q', 1}).decode(restored, container), CorvalCodecs::Ok);
        EXPECT_EQ(cv::norm(restored, noise, cv::NORM_INF), 0);
    }
}

} // namespace
