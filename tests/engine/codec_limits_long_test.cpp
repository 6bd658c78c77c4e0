// Images at the limits OpenCV reads back: whether they encode must not depend
// on the thread count. Each holds a gigabyte or so.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CorvalCodecs.h"
#include "support/LogCapture.h"
#include "support/MemoryNeed.h"

namespace {

using corval::test::LogCapture;

struct LargeImage {
    const char* name;
    std::int32_t letter;
    int cols, rows, channels;
    std::vector<std::int32_t> threads;
    std::size_t shards;
    std::uint64_t memory;  // the peak measured, and a tenth more
};

cv::Mat flatImageWithOneBrightRow(const LargeImage& large) {
    cv::Mat image(large.rows, large.cols, CV_MAKETYPE(CV_8U, large.channels), cv::Scalar::all(0));
    image.row(large.rows / 2).setTo(cv::Scalar::all(200));
    return image;
}

class ImageAtTheCodecLimits : public ::testing::TestWithParam<LargeImage> {};

TEST_P(ImageAtTheCodecLimits, EncodesOnEveryThreadCountAndRoundTrips) {
    const LargeImage& large = GetParam();
    CORVAL_SKIP_WITHOUT_MEMORY(large.memory);
    const cv::Mat image = flatImageWithOneBrightRow(large);
    for (const std::int32_t threads : large.threads) {
        SCOPED_TRACE(threads);
        CorvalBytes container;
        const LogCapture log;
        ASSERT_EQ(CorvalCodecs({large.letter, threads}).encode(image, container), CorvalCodecs::Ok)
            << ::testing::PrintToString(log.messages("encode"));
        std::size_t shards = 0;
        for (const std::string& message : log.messages("encode"))
            shards += message.starts_with("    Sharding ");
        EXPECT_EQ(shards, large.shards);
        cv::Mat restored;
        ASSERT_EQ(CorvalCodecs({large.letter, 2}).decode(restored, container), CorvalCodecs::Ok);
        EXPECT_EQ(cv::norm(restored, image, cv::NORM_INF), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ImageAtTheCodecLimits,
                         ::testing::Values(
                             // 1,089,000,000 pixels: past the 2^30 OpenCV reads back in one band.
                             LargeImage{"Png33000x33000Gray", 'p', 33000, 33000, 1, {1, 2}, 2, 2.5_GB},
                             LargeImage{"Bmp33000x33000Gray", 'b', 33000, 33000, 1, {1, 2}, 2, 3.7_GB},
                             // 200,000,000 rows: past the largest side in one band.
                             LargeImage{"Png1x200000000Gray", 'p', 1, 200'000'000, 1, {1}, 201, 0.6_GB},
                             LargeImage{"Bmp1x200000000Gray", 'b', 1, 200'000'000, 1, {2}, 192, 1.4_GB},
                             // One row of 200,000,000 pixels: the QOI codec has no side limit.
                             LargeImage{"Qoi200000000x1Gray", 'q', 200'000'000, 1, 1, {1, 2}, 1, 1.0_GB},
                             // 400,000,000 pixels: the QOI kit takes a stream only below that.
                             LargeImage{"Qoi20000x20000Colour", 'q', 20000, 20000, 3, {1, 2}, 2, 2.8_GB}),
                         [](const auto& info) { return std::string(info.param.name); });

class RowWiderThanTheCodecReads
    : public ::testing::TestWithParam<std::pair<std::int32_t, const char*>> {};

// Rows cannot be cut: the refusal says which limit and what to change.
TEST_P(RowWiderThanTheCodecReads, IsRefusedNamingTheLimit) {
    const auto [letter, refusal] = GetParam();
    CORVAL_SKIP_WITHOUT_MEMORY(0.3_GB);
    const cv::Mat image(1, 200'000'000, CV_8UC1, cv::Scalar(0));
    for (const std::int32_t threads : {1, 2}) {
        CorvalBytes container;
        const LogCapture log;
        EXPECT_EQ(CorvalCodecs({letter, threads}).encode(image, container),
                  CorvalCodecs::EncodeError);
        EXPECT_EQ(log.messages("encode").back(), refusal);
        EXPECT_EQ(container.size, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RowWiderThanTheCodecReads,
                         ::testing::Values(
                             std::pair<std::int32_t, const char*>{
                                 'p', "Image width 200000000 exceeds the codec's largest side "
                                      "of 1000000 pixels; use another codec or a narrower image."},
                             std::pair<std::int32_t, const char*>{
                                 'b', "Image width 200000000 exceeds the codec's largest side "
                                      "of 1048576 pixels; use another codec or a narrower image."}),
                         [](const auto& info) {
                             return std::string(1, static_cast<char>(info.param.first));
                         });

}  // namespace
