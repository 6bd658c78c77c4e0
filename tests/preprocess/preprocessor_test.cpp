/*
 * Checks that CorvalPreprocessor clamps 8-bit gray and three-channel images in place to
 * per-channel bounds, leaves other images untouched, and logs the expected lines. Each table case
 * runs on a region cut from a larger canvas, and the whole canvas is compared with one built by a
 * slow per-pixel reference. Hand-written probes check chosen values as well, so that the reference
 * is not the sole authority. The log is compared line by line once its elapsed time is masked.
 * Separate tests cover bounds logged unchanged, construction from Params and assignment.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "CorvalPreprocessor.h"
#include "support/LogCapture.h"

namespace {

using corval::test::LogCapture;
using corval::test::LogLine;
using MinMaxPixel = CorvalPreprocessor::MinMaxPixel;

constexpr int kEmpty = -1;  // stands for an image without pixels in the table

// The image under test is a non-continuous region of a larger canvas, so every
// case also checks that the clamp happens in the canvas's own buffer and stays
// inside the region.
const cv::Rect kRegion(3, 2, 16, 16);
// The region covers columns 3 to 18 and rows 2 to 17, which leaves a margin of 3 columns at each
// side and 2 rows above and below to reveal stray writes.
const cv::Size kCanvas(22, 20);

// Each 8-bit channel runs through every value 0..255 exactly once over the
// region's 256 pixels, in a different order per channel (odd factors permute).
std::uint8_t patternValue(int pixel, int channel) {
    // There are four entries because the refused CV_8UC4 case is filled with the pattern too.
    // Example: pixel 100 in channel 2 gives 100 * 11 + 5 = 1105, and its low byte is 81.
    constexpr int kFactor[] = {1, 7, 11, 13};
    constexpr int kOffset[] = {0, 3, 5, 9};
    return static_cast<std::uint8_t>((pixel * kFactor[channel] + kOffset[channel]) & 0xFF);
}

// Random values fill the whole canvas, then 8-bit unsigned types get the pattern inside the
// region. The fixed seed gives the same canvas on each run.
cv::Mat makeCanvas(int type) {
    cv::Mat canvas(kCanvas, type);
    cv::RNG rng(20240605);
    rng.fill(canvas, cv::RNG::UNIFORM, 0, 256);
    // The pattern is written through uint8_t pointers, so the signed and 16-bit types keep their
    // random content; their cases have no probes that would look for a value.
    if (CV_MAT_DEPTH(type) != CV_8U)
        return canvas;
    // This header shares the canvas's buffer, so the writes below land in the canvas that is
    // returned.
    cv::Mat region = canvas(kRegion);
    for (int row = 0; row < region.rows; ++row)
        for (int col = 0; col < region.cols; ++col)
            for (int channel = 0; channel < region.channels(); ++channel)
                region.ptr<std::uint8_t>(row, col)[channel] =
                    patternValue(row * region.cols + col, channel);
    return canvas;
}

// Bounds are kept as given, so they may lie outside 0..255 or be crossed; clampedReference settles
// both.
struct ChannelLimits {
    std::int32_t min;
    std::int32_t max;
};

// Blue, green, red for colour images (OpenCV's channel order), gray otherwise.
std::vector<ChannelLimits> limitsByChannel(int type, const MinMaxPixel& limits) {
    // The order here must match the channel index used by the callers, as the result is indexed by
    // channel.
    if (type == CV_8UC3)
        return {{limits.minBlue, limits.maxBlue},
                {limits.minGreen, limits.maxGreen},
                {limits.minRed, limits.maxRed}};
    return {{limits.minGray, limits.maxGray}};
}

// The upper bound is applied after the lower one, so it wins when they cross: with min 200 and max
// 50, the value 100 is raised to 200 and then cut to 50. The outer max handles a negative upper
// bound: with max -1 the result is 0. Either way the result fits in 8 bits before the cast.
std::uint8_t clampedReference(std::uint8_t value, ChannelLimits limits) {
    const long long lo = std::max<long long>(limits.min, 0);
    const long long hi = std::min<long long>(limits.max, 255);
    return static_cast<std::uint8_t>(std::max(0LL, std::min(hi, std::max<long long>(lo, value))));
}

// Works on a clone, so the caller's image keeps its values. It reads samples as uint8_t and must
// be given CV_8UC1 or CV_8UC3.
cv::Mat clampedReference(const cv::Mat& image, const MinMaxPixel& limits) {
    const std::vector<ChannelLimits> channels = limitsByChannel(image.type(), limits);
    cv::Mat result = image.clone();
    for (int row = 0; row < result.rows; ++row)
        for (int col = 0; col < result.cols; ++col)
            for (int channel = 0; channel < result.channels(); ++channel) {
                std::uint8_t& value = result.ptr<std::uint8_t>(row, col)[channel];
                value = clampedReference(value, channels[channel]);
            }
    return result;
}

// Size and type are compared first because cv::norm throws when they differ; the short circuit
// turns such a mismatch into a plain false.
bool sameContent(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string boundsLine(const std::string& channel, std::int32_t min, std::int32_t max) {
    return "min" + channel + ": " + std::to_string(min) + ", max" + channel + ": " +
           std::to_string(max);
}

constexpr const char* kElapsed = "End. Spend time: Nms";

// The log with the elapsed milliseconds replaced by N, so lines compare exactly.
std::vector<LogLine> loggedLines(const LogCapture& log) {
    // regex_match needs the whole message to fit, so the bare "End" line of process stays as it
    // is. The pattern is static to be compiled once.
    static const std::regex elapsed(R"(End\. Spend time: \d+ms)");
    std::vector<LogLine> lines = log.lines();
    for (LogLine& line : lines)
        if (std::regex_match(line.message, elapsed))
            line.message = kElapsed;
    return lines;
}

// The three outcomes differ in where the log stops: an empty image ends process with no "End"
// line, a refused type leaves truncate without its time line but still ends process, and an
// accepted image logs it all.
std::vector<LogLine> expectedLog(int type, const MinMaxPixel& limits) {
    if (type == kEmpty)
        return {{"process", "Start"}, {"process", "image is empty"}};
    if (type != CV_8UC1 && type != CV_8UC3)
        return {{"process", "Start"},
                {"truncate", "Start"},
                {"truncate", "image type is not CV_8UC1 or CV_8UC3"},
                {"process", "End"}};
    // The bounds are logged as red, green, blue, gray, not in the channel order of the pixels, and
    // all four appear whatever the image type.
    return {{"process", "Start"},
            {"truncate", "Start"},
            {"truncate", "minMaxPixel:"},
            {"truncate", boundsLine("Red", limits.minRed, limits.maxRed)},
            {"truncate", boundsLine("Green", limits.minGreen, limits.maxGreen)},
            {"truncate", boundsLine("Blue", limits.minBlue, limits.maxBlue)},
            {"truncate", boundsLine("Gray", limits.minGray, limits.maxGray)},
            {"truncate", kElapsed},
            {"process", "End"}};
}

// A hand-written expectation next to the reference: the pixel whose channel
// held `before` must hold `after`.
struct Probe {
    int channel;
    std::uint8_t before;
    std::uint8_t after;
};

// Scans row by row and returns the first match as (column, row), the order of cv::Point. In the
// 8-bit pattern each value occurs once per channel, so the match is unique there.
std::optional<cv::Point> findValue(const cv::Mat& image, int channel, std::uint8_t value) {
    for (int row = 0; row < image.rows; ++row)
        for (int col = 0; col < image.cols; ++col)
            if (image.ptr<std::uint8_t>(row, col)[channel] == value)
                return cv::Point(col, row);
    return std::nullopt;
}

// The limits apply to the whole case; probes stay empty for images that are refused, as no value
// changes there.
struct ClampCase {
    const char* name;
    int type;
    MinMaxPixel limits;
    std::vector<Probe> probes;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const ClampCase& test, std::ostream* out) { *out << test.name; }

constexpr MinMaxPixel kFullRange{};  // 0..255 everywhere

// Bounds that a case should ignore are set to a narrow range, so that using them by mistake would
// show: the colour case has gray at 120..121, and the gray case has the colours there. Probes read
// {channel, before, after} with channel 0 blue: in the colour case {0, 5, 10} is a blue 5 raised
// to minBlue 10. With minGreen 300 and maxGreen 255, a green 0 is raised to 300 and cut to 255.
const ClampCase kCases[] = {
    {"FullRangeKeepsColour", CV_8UC3, kFullRange, {{0, 0, 0}, {2, 255, 255}}},
    {"FullRangeKeepsGray", CV_8UC1, kFullRange, {{0, 0, 0}, {0, 255, 255}}},
    {"ColourClampsEachChannelInBlueGreenRedOrder", CV_8UC3,
     {.minRed = 50, .maxRed = 90, .minGreen = 30, .maxGreen = 220,
      .minBlue = 10, .maxBlue = 200, .minGray = 120, .maxGray = 121},
     {{0, 5, 10}, {0, 250, 200}, {0, 100, 100}, {1, 0, 30}, {1, 221, 220},
      {2, 255, 90}, {2, 49, 50}, {2, 70, 70}}},
    {"GrayUsesOnlyTheGrayBounds", CV_8UC1,
     {.minRed = 120, .maxRed = 121, .minGreen = 120, .maxGreen = 121,
      .minBlue = 120, .maxBlue = 121, .minGray = 10, .maxGray = 200},
     {{0, 5, 10}, {0, 250, 200}, {0, 100, 100}}},
    {"OutOfScaleGrayBoundsActAsFullRange", CV_8UC1,
     {.minRed = 0, .maxRed = 255, .minGreen = 0, .maxGreen = 255,
      .minBlue = 0, .maxBlue = 255, .minGray = -5, .maxGray = 300},
     {{0, 0, 0}, {0, 255, 255}}},
    {"OutOfScaleColourBoundsActAsFullRange", CV_8UC3,
     {.minRed = -5, .maxRed = 300, .minGreen = -1, .maxGreen = 256,
      .minBlue = INT_MIN, .maxBlue = INT_MAX, .minGray = 0, .maxGray = 255},
     {{0, 0, 0}, {0, 255, 255}, {2, 0, 0}, {2, 255, 255}}},
    {"CrossedBoundsGiveTheUpperBound", CV_8UC1,
     {.minRed = 0, .maxRed = 255, .minGreen = 0, .maxGreen = 255,
      .minBlue = 0, .maxBlue = 255, .minGray = 200, .maxGray = 50},
     {{0, 0, 50}, {0, 100, 50}, {0, 255, 50}}},
    {"LowerBoundAboveTheScaleIsCrossed", CV_8UC3,
     {.minRed = 0, .maxRed = 255, .minGreen = 300, .maxGreen = 255,
      .minBlue = 256, .maxBlue = 100, .minGray = 0, .maxGray = 255},
     {{1, 0, 255}, {0, 0, 100}, {0, 255, 100}, {2, 17, 17}}},
    {"NegativeUpperBoundGivesZero", CV_8UC3,
     {.minRed = 10, .maxRed = -1, .minGreen = INT_MAX, .maxGreen = INT_MIN,
      .minBlue = 0, .maxBlue = 255, .minGray = 0, .maxGray = 255},
     {{2, 255, 0}, {1, 0, 0}, {1, 255, 0}, {0, 42, 42}}},
    {"EmptyImageIsRefused", kEmpty, kFullRange, {}},
    {"FourChannelImageIsRefused", CV_8UC4,
     {.minRed = 10, .maxRed = 20, .minGreen = 10, .maxGreen = 20,
      .minBlue = 10, .maxBlue = 20, .minGray = 10, .maxGray = 20}, {}},
    {"SixteenBitImageIsRefused", CV_16UC1,
     {.minRed = 10, .maxRed = 20, .minGreen = 10, .maxGreen = 20,
      .minBlue = 10, .maxBlue = 20, .minGray = 10, .maxGray = 20}, {}},
    {"SixteenBitColourImageIsRefused", CV_16UC3,
     {.minRed = 10, .maxRed = 20, .minGreen = 10, .maxGreen = 20,
      .minBlue = 10, .maxBlue = 20, .minGray = 10, .maxGray = 20}, {}},
    {"SignedEightBitImageIsRefused", CV_8SC3,
     {.minRed = 10, .maxRed = 20, .minGreen = 10, .maxGreen = 20,
      .minBlue = 10, .maxBlue = 20, .minGray = 10, .maxGray = 20}, {}},
};

class Clamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamp, MatchesThePerPixelReferenceInPlaceAndLogs) {
    const ClampCase& test = GetParam();
    CorvalPreprocessor preprocessor({test.limits});

    // An empty image has no region to cut, so it is checked apart: it must stay empty and log the
    // refusal.
    if (test.type == kEmpty) {
        cv::Mat image;
        const LogCapture log;
        preprocessor.process(image);
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(loggedLines(log), expectedLog(test.type, test.limits));
        return;
    }

    cv::Mat canvas = makeCanvas(test.type);
    cv::Mat region = canvas(kRegion);
    // A deep copy taken before process runs, since the region itself is overwritten; the reference
    // and the probes both need the old values.
    const cv::Mat original = region.clone();
    const bool accepted = test.type == CV_8UC1 || test.type == CV_8UC3;
    // The expectation covers the full canvas, so a write into the margin fails the comparison. For
    // a refused type it stays a plain copy, which means that nothing may change.
    cv::Mat expected_canvas = canvas.clone();
    if (accepted)
        clampedReference(original, test.limits).copyTo(expected_canvas(kRegion));
    // Kept to show that the clamp did not move the region to a new buffer, which would leave the
    // canvas unclamped.
    const std::uint8_t* const pixels = region.data;

    const LogCapture log;
    preprocessor.process(region);

    EXPECT_EQ(region.data, pixels);
    EXPECT_EQ(region.size(), kRegion.size());
    EXPECT_TRUE(sameContent(canvas, expected_canvas));
    for (const Probe& probe : test.probes) {
        // The position is looked up in the original, because after the clamp many pixels can hold
        // the same value. The same position is then read in the processed region.
        const auto where = findValue(original, probe.channel, probe.before);
        ASSERT_TRUE(where) << "channel " << probe.channel << " value " << int(probe.before);
        // The casts to int make a failure print numbers; uint8_t would print as characters.
        EXPECT_EQ(int(region.ptr<std::uint8_t>(where->y, where->x)[probe.channel]),
                  int(probe.after))
            << "channel " << probe.channel << " value " << int(probe.before);
    }
    EXPECT_EQ(loggedLines(log), expectedLog(test.type, test.limits));
}

INSTANTIATE_TEST_SUITE_P(Cases, Clamp, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bounds outside the scale or crossed must reach the log as the caller gave them, even though the
// clamp treats -5 as 0 and 300 as 255.
TEST(PreprocessorLog, ShowsTheStoredBoundsVerbatim) {
    CorvalPreprocessor preprocessor(
        {{.minRed = -5, .maxRed = 300, .minGreen = INT_MIN, .maxGreen = INT_MAX,
          .minBlue = 7, .maxBlue = 0, .minGray = -5, .maxGray = 300}});
    cv::Mat image(2, 3, CV_8UC1, cv::Scalar(9));
    const LogCapture log;
    preprocessor.process(image);
    const std::vector<LogLine> expected = {
        {"process", "Start"},
        {"truncate", "Start"},
        {"truncate", "minMaxPixel:"},
        {"truncate", "minRed: -5, maxRed: 300"},
        {"truncate", "minGreen: -2147483648, maxGreen: 2147483647"},
        {"truncate", "minBlue: 7, maxBlue: 0"},
        {"truncate", "minGray: -5, maxGray: 300"},
        {"truncate", kElapsed},
        {"process", "End"}};
    EXPECT_EQ(loggedLines(log), expected);
}

// Callers write `CorvalPreprocessor preprocessor = params;`: the constructor is not explicit.
TEST(CorvalPreprocessorCopy, CopyInitialisesFromParams) {
    // Just the gray bounds are changed, which is enough for the one-channel image below.
    CorvalPreprocessor::Params params;
    params.minMaxPixel.minGray = 40;
    params.minMaxPixel.maxGray = 60;
    CorvalPreprocessor preprocessor = params;
    cv::Mat image = (cv::Mat_<std::uint8_t>(1, 3) << 0, 50, 255);
    preprocessor.process(image);
    // 0 is raised to 40, 50 lies within the bounds and stays, and 255 is cut to 60.
    EXPECT_TRUE(sameContent(image, (cv::Mat_<std::uint8_t>(1, 3) << 40, 50, 60)));
}

// The target starts with the default bounds, which would leave the image as it is. Equal bounds of
// 100 force each pixel to 100, so the result shows that the assigned bounds are in use.
TEST(CorvalPreprocessorCopy, AssignmentTakesTheOtherBounds) {
    CorvalPreprocessor target(CorvalPreprocessor::Params{});
    MinMaxPixel narrow;
    narrow.minGray = 100;
    narrow.maxGray = 100;
    target = CorvalPreprocessor({narrow});
    cv::Mat image = (cv::Mat_<std::uint8_t>(1, 3) << 0, 100, 255);
    target.process(image);
    EXPECT_TRUE(sameContent(image, cv::Mat(1, 3, CV_8UC1, cv::Scalar(100))));
}

} // namespace
