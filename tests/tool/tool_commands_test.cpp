// The commands end to end on small real images: encode, info, verify, decode,
// and a batch.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ToolRunner.h"

namespace corval::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct RoundTripCase {
    std::string image;
    std::string container;  // its suffix picks the codec
    std::string codecName;
    std::string geometry;
    std::string rawBytes;
};

class ToolRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ToolRoundTrip, EncodeInfoVerifyDecodeRestoreEveryPixel) {
    const RoundTripCase& c = GetParam();
    const std::string image = copyTestImage(c.image);

    const ToolResult encoded = runTool({"encode", image, c.container, "--threads", "2"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_THAT(encoded.out, HasSubstr(c.container + ": " + c.geometry + ", " + c.codecName));
    EXPECT_EQ(encoded.err, "");

    const ToolResult info = runTool({"info", c.container});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("codec    " + c.codecName));
    EXPECT_THAT(info.out, HasSubstr("image    " + c.geometry));
    EXPECT_THAT(info.out, HasSubstr("of the raw " + c.rawBytes + " bytes"));

    const ToolResult json = runTool({"info", "--json", c.container});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"total_bytes\":" + std::to_string(fs::file_size(c.container))));
    EXPECT_THAT(json.out, HasSubstr("\"first_row\":0,"));

    const ToolResult verified = runTool({"verify", c.container, image, "--threads", "1"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.out, HasSubstr("matches"));

    const ToolResult decoded = runTool({"decode", c.container, "restored.png"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(samePixels(cv::imread("restored.png", cv::IMREAD_UNCHANGED),
                           cv::imread(image, cv::IMREAD_UNCHANGED)));
}

INSTANTIATE_TEST_SUITE_P(
    CodecsAndImages, ToolRoundTrip,
    ::testing::Values(RoundTripCase{"coffee_201x133.png", "coffee.qrvl", "QOI", "201 x 133 x 3", "80,199"},
                      RoundTripCase{"coffee_201x133.png", "coffee.prvl", "PNG", "201 x 133 x 3", "80,199"},
                      RoundTripCase{"coffee_201x133.png", "coffee.brvl", "BMP", "201 x 133 x 3", "80,199"},
                      RoundTripCase{"camera_gray_157x101.png", "camera.qrvl", "QOI", "157 x 101 x 1", "15,857"},
                      RoundTripCase{"camera_gray_157x101.png", "camera.prvl", "PNG", "157 x 101 x 1", "15,857"},
                      RoundTripCase{"camera_gray_157x101.png", "camera.brvl", "BMP", "157 x 101 x 1", "15,857"}));

TEST(ToolEncode, ConvertsOnRequestAndVerifiesUnderTheSameConversion) {
    const std::string image = copyTestImage("coffee_201x133.png");
    const ToolResult encoded = runTool({"encode", "--gray", image, "gray.qrvl"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_THAT(encoded.out, HasSubstr("201 x 133 x 1"));
    EXPECT_EQ(runTool({"verify", "--gray", "gray.qrvl", image}).status, 0);
    EXPECT_EQ(runTool({"verify", "gray.qrvl", image}).status, 2);
}

TEST(ToolEncode, BatchWritesOneContainerPerImageAndSumsUp) {
    const std::string color = copyTestImage("coffee_201x133.png");
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    const ToolResult batch = runTool({"encode", color, gray, "-o", "out dir", "--codec", "p"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_THAT(batch.out, HasSubstr("encoded 2 of 2 images into out dir with PNG"));
    EXPECT_EQ(batch.err, "");  // no progress bar when standard error is no terminal
    EXPECT_EQ(runTool({"verify", "out dir/coffee_201x133.prvl", color}).status, 0);
    EXPECT_EQ(runTool({"verify", "out dir/camera_gray_157x101.prvl", gray}).status, 0);
}

TEST(ToolEncode, BatchGoesOnPastAFailedImageAndReportsIt) {
    const std::string color = copyTestImage("coffee_201x133.png");
    writeFile("broken.png", "not an image");
    const ToolResult batch = runTool({"encode", "broken.png", color, "-o", "out"});
    EXPECT_EQ(batch.status, 2);
    EXPECT_THAT(batch.out, HasSubstr("encoded 1 of 2 images into out with QOI"));
    EXPECT_THAT(batch.out, HasSubstr("1 failed"));
    EXPECT_EQ(batch.err, "corval: broken.png: cannot be read as an image\n");
    EXPECT_TRUE(fs::exists("out/coffee_201x133.qrvl"));
}

} // namespace
} // namespace corval::test
