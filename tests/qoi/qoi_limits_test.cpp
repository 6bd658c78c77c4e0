#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QoiTestSupport.h"
#include "codecs/QoiCodec.h"
#include "support/MemoryNeed.h"

using namespace corval;

namespace {

using corval::test::CoutCapture;

const std::string kKitRefusal = "Failed to encode image: qoixx::qoi::encode: invalid argument";

struct LimitCase {
    const char* name;
    int rows;
    int cols;
    int type;
    std::vector<std::string> lines;
};

void PrintTo(const LimitCase& value, std::ostream* out) { *out << value.name; }

class EncodeLimit : public ::testing::TestWithParam<LimitCase> {};

// The images are never written: the refusals come before any pixel is read,
// except for the packed gray copy, which reads the untouched allocation.
TEST_P(EncodeLimit, RefusesAtTheRightPlace) {
    const LimitCase& limit = GetParam();
    CORVAL_SKIP_WITHOUT_MEMORY(0.1_GB);  // the images are allocated, never touched
    const cv::Mat image(limit.rows, limit.cols, limit.type);
    CorvalBytes output;
    CoutCapture out;
    EXPECT_FALSE(QoiCodec().encode(image, output));
    EXPECT_EQ(out.lines(), limit.lines);
    EXPECT_FALSE(output.data);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EncodeLimit,
    ::testing::Values(
        // Exactly the byte limit passes the adapter; its 400,000,000 pixels
        // are the kit's limit.
        LimitCase{"exactlyTheLimit", 20000, 20000, CV_8UC3, {"Image size: 20000 x 20000 x 3", kKitRefusal}},
        LimitCase{"grayExactlyTheLimit", 60000, 20000, CV_8UC1, {"Image size: 20000 x 60000 x 1", kKitRefusal}},
        LimitCase{"oneByteMore",
                  1,
                  1'200'000'001,
                  CV_8UC1,
                  {"Image size: 1200000001 x 1 x 1", "Image size exceeds the maximum supported size: 1200000000"}},
        // Below the byte limit, but the filler rounds the packed pixels up to
        // the kit's limit.
        LimitCase{"grayFilledToThePixelLimit", 59998, 20000, CV_8UC1, {"Image size: 20000 x 59998 x 1", kKitRefusal}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeLimit, LargestColorShardRoundTrips) {
    // 399,980,000 pixels: one image row below the kit's limit.
    CORVAL_SKIP_WITHOUT_MEMORY(4.0_GB);
    cv::Mat image(20000, 19999, CV_8UC3);
    for (int r = 0; r < image.rows; ++r)
        image.row(r).setTo(cv::Scalar(r & 0xFF, (r >> 8) & 0xFF, 7));
    CorvalBytes payload;
    ASSERT_TRUE(QoiCodec().encode(image, payload));
    cv::Mat target(image.rows, image.cols, CV_8UC3);
    const uchar* const storage = target.data;
    ASSERT_TRUE(QoiCodec().decode(target, payload));
    EXPECT_EQ(target.data, storage);
    EXPECT_EQ(cv::norm(target, image, cv::NORM_INF), 0);
}

} // namespace
