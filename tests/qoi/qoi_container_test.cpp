/*
 * Runs whole images through CorvalCodecs with the 'q' codec, in memory and through a file. The
 * cases combine gray and colour, several shapes and several thread counts, and each must restore
 * identical bytes. In the memory tests encoder and decoder are separate objects, so the container
 * alone has to carry what decoding needs.
 */
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "QoiTestSupport.h"

namespace {

using corval::test::noiseImage;
using corval::test::rampImage;
using corval::test::sameImage;

struct Shape {
    const char* name;
    int rows;
    int cols;
};

void PrintTo(const Shape& value, std::ostream* out) { *out << value.name; }

// Gray shards are cut at multiples of three rows, so row counts around
// multiples of three and of the thread counts matter most.
const Shape kShapes[] = {
    {"tall", 301, 7}, {"wide", 30, 1001}, {"square", 96, 96}, {"odd", 101, 157},
};

using ContainerCase = std::tuple<int, Shape, int>;

class QoiContainer : public ::testing::TestWithParam<ContainerCase> {
protected:
    cv::Mat image() const {
        const auto& [type, shape, threads] = GetParam();
        // Noise on the left, a ramp on the right: both chunk mixes per shard.
        cv::Mat result = noiseImage(shape.rows, shape.cols, type, 11);
        // For an odd width the ramp gets the extra column: 157 splits into 78 and 79. The column
        // range refers to result's own pixels, so copyTo writes into the image.
        const int half = shape.cols / 2;
        rampImage(shape.rows, shape.cols - half, type).copyTo(result.colRange(half, shape.cols));
        return result;
    }
    int threads() const { return std::get<2>(GetParam()); }
};

TEST_P(QoiContainer, EncodeDecodeIsBitExactWithAnyThreadCount) {
    const cv::Mat original = image();
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({'q', threads()}).encode(original, container), CorvalCodecs::Ok);
    // Guards the access to the second byte, which holds the codec letter.
    ASSERT_GE(container.size, 2u);
    EXPECT_EQ(container.data.get()[1], 'q');
    // 3 and 7 never equal the 1, 2 or 5 threads used for encoding, so decoding cannot rely on
    // matching counts.
    for (const int decode_threads : {1, 3, 7}) {
        cv::Mat restored;
        ASSERT_EQ(CorvalCodecs({'q', decode_threads}).decode(restored, container), CorvalCodecs::Ok);
        EXPECT_TRUE(sameImage(restored, original)) << decode_threads << " decode threads";
    }
}

TEST_P(QoiContainer, WriteReadIsBitExact) {
    const cv::Mat original = image();
    CorvalCodecs codecs({'q', threads()});
    // All cases use this one name, relative to the working directory, and write it before reading.
    ASSERT_EQ(codecs.write("shards.qrvl", original), CorvalCodecs::Ok);
    cv::Mat restored;
    ASSERT_EQ(codecs.read("shards.qrvl", restored), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, original));
}

// Gives names such as gray_odd_5threads, unique for each combination.
std::string caseName(const ::testing::TestParamInfo<ContainerCase>& info) {
    const auto& [type, shape, threads] = info.param;
    return std::string(type == CV_8UC1 ? "gray_" : "color_") + shape.name + "_" + std::to_string(threads) +
           "threads";
}

INSTANTIATE_TEST_SUITE_P(Shapes, QoiContainer,
                         ::testing::Combine(::testing::Values(CV_8UC1, CV_8UC3), ::testing::ValuesIn(kShapes),
                                            ::testing::Values(1, 2, 5)),
                         caseName);

TEST(QoiContainerSmall, SinglePixelImagesRoundTrip) {
    for (const int type : {CV_8UC1, CV_8UC3}) {
        const cv::Mat original = noiseImage(1, 1, type, 2);
        CorvalBytes container;
        ASSERT_EQ(CorvalCodecs({'q', 1}).encode(original, container), CorvalCodecs::Ok);
        cv::Mat restored;
        // Four threads for a single row: there are more workers than rows to share out.
        ASSERT_EQ(CorvalCodecs({'q', 4}).decode(restored, container), CorvalCodecs::Ok);
        EXPECT_TRUE(sameImage(restored, original));
    }
}

} // namespace
