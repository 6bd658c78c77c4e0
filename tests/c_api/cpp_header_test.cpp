// corval.hpp: the caller's cv::Mat through the C interface.
#include "corval.hpp"

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "c_api/CApiTestSupport.h"
#include "engine/EngineTestSupport.h"

namespace {

using namespace corval::test;

using Shape = std::tuple<std::int32_t, int, bool>;  // codec, channels, region of a larger image

// Each test builds its own image, and codecs() makes a fresh two-thread object per call, so no
// test leans on an object kept from an earlier call.
class CppHeader : public ::testing::TestWithParam<Shape> {
protected:
    std::int32_t codec() const { return std::get<0>(GetParam()); }
    cv::Mat image() const {
        const cv::Mat pixels = syntheticImage(45, 29, std::get<1>(GetParam()), 3);
        return std::get<2>(GetParam()) ? regionOf(pixels) : pixels;
    }
    corval::Codecs codecs() const { return corval::Codecs(codec(), 2); }
};

// The header must produce the very bytes the C++ class produces with the same codec and thread
// count. Sizes are asserted first because std::equal walks container.size() bytes of both.
TEST_P(CppHeader, RoundTripsTheCallersMatWithTheCppContainer) {
    const cv::Mat source = image();
    corval::Buffer container;
    ASSERT_EQ(codecs().encode(source, container), CORVAL_OK);
    CorvalBytes expected;
    ASSERT_EQ(CorvalCodecs({codec(), 2}).encode(source, expected), CorvalCodecs::Ok);
    ASSERT_EQ(container.size(), expected.size);
    EXPECT_TRUE(std::equal(container.data(), container.data() + container.size(),
                           reinterpret_cast<const unsigned char*>(expected.data.get())));

    cv::Mat decoded;
    ASSERT_EQ(codecs().decode(container, decoded), CORVAL_OK);
    EXPECT_TRUE(sameImage(decoded, source));
}

// The region's rows lie inside a wider image; comparing that whole image with one built by copyTo
// shows any byte written outside the region.
TEST_P(CppHeader, DecodesIntoARegionAndLeavesTheRestAlone) {
    const cv::Mat source = image();
    corval::Buffer container;
    ASSERT_EQ(codecs().encode(source, container), CORVAL_OK);
    cv::Mat larger(source.rows + 6, source.cols + 8, source.type(), cv::Scalar::all(5));
    cv::Mat region = larger(cv::Rect(4, 3, source.cols, source.rows));
    ASSERT_EQ(codecs().decodeInto(container.data(), container.size(), region), CORVAL_OK);
    EXPECT_TRUE(sameImage(region, source));
    cv::Mat expected(larger.size(), larger.type(), cv::Scalar::all(5));
    source.copyTo(expected(cv::Rect(4, 3, source.cols, source.rows)));
    EXPECT_TRUE(sameImage(larger, expected));
}

TEST_P(CppHeader, ReadsBandsIntoANewMatAndIntoARegion) {
    const cv::Mat source = image();
    corval::Buffer container;
    // Encoded with four threads and read with two: the reader's thread count need not match the
    // one used to encode.
    ASSERT_EQ(corval::Codecs(codec(), 4).encode(source, container), CORVAL_OK);
    cv::Mat band;
    ASSERT_EQ(codecs().decodeRows(container, 5, 20, band), CORVAL_OK);
    EXPECT_TRUE(sameImage(band, source.rowRange(5, 20)));

    cv::Mat larger(15 + 6, source.cols + 8, source.type(), cv::Scalar::all(5));
    cv::Mat region = larger(cv::Rect(4, 3, source.cols, 15));
    ASSERT_EQ(codecs().decodeRowsInto(container.data(), container.size(), 5, 20, region), CORVAL_OK);
    EXPECT_TRUE(sameImage(region, source.rowRange(5, 20)));

    // A reversed range is refused; kept shares band's buffer, so equal data pointers mean the
    // failed call left band in place.
    const cv::Mat kept = band;
    EXPECT_EQ(codecs().decodeRows(container, 20, 5, band), CORVAL_DECODE_ERROR);
    EXPECT_EQ(band.data, kept.data);
}

TEST_P(CppHeader, WritesAndReadsFiles) {
    // The codec letter opens the extension, as in header.qrvl for 'q'.
    const std::string path = std::string("header.") + static_cast<char>(codec()) + "rvl";
    const cv::Mat source = image();
    ASSERT_EQ(codecs().write(path.c_str(), source), CORVAL_OK);
    cv::Mat read;
    ASSERT_EQ(codecs().read(path.c_str(), read), CORVAL_OK);
    EXPECT_TRUE(sameImage(read, source));

    corval::Buffer loaded;
    ASSERT_EQ(corval::load(path.c_str(), loaded), CORVAL_OK);
    ASSERT_EQ(corval::save("copy.bin", loaded), CORVAL_OK);
    EXPECT_EQ(std::filesystem::file_size("copy.bin"), loaded.size());
}

// Two channel counts and two layouts give four cases per codec.
INSTANTIATE_TEST_SUITE_P(Codecs, CppHeader,
                         ::testing::Combine(::testing::ValuesIn(kEngineCodecs), ::testing::Values(1, 3),
                                            ::testing::Bool()));

TEST(CppHeaderDecode, GivesANewMatAndKeepsTheOldOnFailure) {
    const cv::Mat source = syntheticImage(12, 8, 3);
    corval::Buffer container;
    ASSERT_EQ(corval::Codecs().encode(source, container), CORVAL_OK);
    cv::Mat image(source.size(), source.type(), cv::Scalar::all(1));
    // Shares the old buffer and keeps it alive; otherwise the new image could be allocated at the
    // same address and the pointer check would mean nothing.
    const cv::Mat sharer = image;
    ASSERT_EQ(corval::Codecs().decode(container, image), CORVAL_OK);
    EXPECT_NE(image.data, sharer.data);
    // reshape(1) views the colour image as one channel, which countNonZero requires; a count of 0
    // means each old value is still 1.
    EXPECT_EQ(cv::countNonZero(sharer.reshape(1) != 1), 0);

    const cv::Mat kept = image;
    EXPECT_EQ(corval::Codecs().decode("nope", 4, image), CORVAL_DECODE_ERROR);
    EXPECT_EQ(image.data, kept.data);
    // The letter 'z' names no codec; the container from the earlier encode has to survive the
    // failed one.
    EXPECT_EQ(corval::Codecs('z').encode(source, container), CORVAL_ENCODE_ERROR);
    EXPECT_FALSE(container.empty());
}

// These refusals must leave no log line, unlike the library's own, which shows that the header
// turns the images away itself.
TEST(CppHeaderRefusal, ImagesThatAreNotEightBitNeverReachTheLibrary) {
    cv::Mat wide(6, 5, CV_16UC3, cv::Scalar::all(300));
    const int sizes[] = {2, 3, 4};
    // A Mat with three dimensions has rows and cols of -1, so width and height cannot describe it.
    cv::Mat cube(3, sizes, CV_8UC1, cv::Scalar(0));
    corval::Buffer container;
    const auto lines = linesOf([&] {
        EXPECT_EQ(corval::Codecs().encode(wide, container), CORVAL_ENCODE_ERROR);
        EXPECT_EQ(corval::Codecs().encode(cube, container), CORVAL_ENCODE_ERROR);
        EXPECT_EQ(corval::Codecs().write("a.qrvl", wide), CORVAL_ENCODE_ERROR);
        EXPECT_EQ(corval::Codecs().decodeInto("x", 1, wide), CORVAL_DECODE_ERROR);
        EXPECT_EQ(corval::clamp(corval_bounds{0, 9, 0, 9, 0, 9, 0, 9}, wide), CORVAL_ENCODE_ERROR);
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(container.empty());
    EXPECT_EQ(cv::countNonZero(wide.reshape(1) != 300), 0);
}

TEST(CppHeaderClamp, ClampsARegionInPlace) {
    // The last pair of bounds applies to a one-channel image: 250 drops to 100 in the 5 x 5
    // region, so exactly 25 of the 100 pixels may hold 100 afterwards.
    cv::Mat larger(10, 10, CV_8UC1, cv::Scalar(250));
    cv::Mat region = larger(cv::Rect(2, 2, 5, 5));
    ASSERT_EQ(corval::clamp(corval_bounds{0, 255, 0, 255, 0, 255, 0, 100}, region), CORVAL_OK);
    EXPECT_EQ(cv::countNonZero(region != 100), 0);
    EXPECT_EQ(cv::countNonZero(larger == 100), 25);
    EXPECT_STREQ(corval::resultText(CORVAL_EXTENSION_MISMATCH), corval_result_text(-9));
    EXPECT_STREQ(corval::version(), corval_version());
}

} // namespace
