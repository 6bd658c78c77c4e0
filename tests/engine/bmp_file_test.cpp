#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "EngineTestSupport.h"
#include "codecs/BmpCodec.h"
#include "codecs/BmpFile.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::ownedCopy;
using corval::test::sameImage;
using corval::test::syntheticImage;

using Bytes = std::vector<char>;

constexpr std::size_t kPixelOffsetAt = 10;
constexpr std::size_t kFileSizeAt = 2;
constexpr std::size_t kInfoHeaderAt = 14;
constexpr std::size_t kHeightAt = 22;
constexpr std::size_t kPaletteAt = 54;

std::int32_t int32At(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(value);
}

void putInt32(Bytes& bytes, std::size_t at, std::int32_t value) {
    char* out = bytes.data() + at;
    writeLittleEndian(out, value);
}

Bytes encoded(const cv::Mat& band) {
    CorvalBytes payload;
    EXPECT_TRUE(BmpCodec().encode(band, payload));
    return bytesOf(payload);
}

// What cv::imdecode alone makes of a payload for a target of this type.
cv::Mat openCvDecoded(const Bytes& bytes, int type) {
    const int flags = CV_MAT_CN(type) == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())), flags);
}

// Bytes inserted before the pixels, with the offset and file size moved on.
Bytes withGapBeforePixels(Bytes bytes, std::size_t gap) {
    const std::int32_t offset = int32At(bytes, kPixelOffsetAt);
    bytes.insert(bytes.begin() + offset, gap, 'x');
    putInt32(bytes, kPixelOffsetAt, offset + static_cast<std::int32_t>(gap));
    putInt32(bytes, kFileSizeAt, static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

// The same image stored top-down: a negative height and the rows reversed.
Bytes storedTopDown(Bytes bytes) {
    const std::int32_t rows = int32At(bytes, kHeightAt);
    const std::size_t offset = static_cast<std::size_t>(int32At(bytes, kPixelOffsetAt));
    const std::size_t stride = (bytes.size() - offset) / static_cast<std::size_t>(rows);
    Bytes reversed(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::int32_t y = rows - 1; y >= 0; --y) {
        const auto row = bytes.begin() + static_cast<std::ptrdiff_t>(offset + stride * static_cast<std::size_t>(y));
        reversed.insert(reversed.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    putInt32(reversed, kHeightAt, -rows);
    return reversed;
}

// A 108-byte info header: the 40 bytes OpenCV writes and 68 zero bytes.
Bytes withLargerInfoHeader(Bytes bytes) {
    constexpr std::int32_t kMore = 68;
    bytes.insert(bytes.begin() + kPaletteAt, kMore, '\0');
    putInt32(bytes, kInfoHeaderAt, 40 + kMore);
    putInt32(bytes, kPixelOffsetAt, int32At(bytes, kPixelOffsetAt) + kMore);
    putInt32(bytes, kFileSizeAt, static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

// Bands of every row padding, one row or several, and a gray band holding
// every gray level.
std::vector<cv::Mat> ownBands() {
    std::vector<cv::Mat> bands;
    for (const int channels : {1, 3})
        for (int cols = 1; cols <= 8; ++cols)
            for (const int rows : {1, 5})
                bands.push_back(syntheticImage(cols, rows, channels, static_cast<unsigned>(cols * rows)));
    cv::Mat levels(16, 16, CV_8UC1);
    for (int i = 0; i < 256; ++i)
        levels.data[i] = static_cast<uchar>(i);
    bands.push_back(levels);
    return bands;
}

TEST(BmpFile, SizeIsHeadersPaletteAndPaddedRows) {
    EXPECT_EQ(bmpFileSize(1, 1, 1), 14u + 40u + 1024u + 4u);
    EXPECT_EQ(bmpFileSize(2, 5, 3), 14u + 40u + 2u * 16u);
    EXPECT_EQ(bmpFileSize(3, 8, 1), 14u + 40u + 1024u + 3u * 8u);
}

// A payload exactly as encode writes it is copied straight into the band, and
// the pixels are what cv::imdecode gives.
TEST(BmpFile, OwnLayoutIsReadLikeOpenCvReadsIt) {
    for (const cv::Mat& band : ownBands()) {
        const Bytes bytes = encoded(band);
        const CorvalBytes payload = ownedCopy(bytes);
        cv::Mat target(band.size(), band.type(), cv::Scalar::all(9));
        ASSERT_TRUE(readOwnBmpFile(payload, target)) << band.size() << " x " << band.channels();
        EXPECT_TRUE(sameImage(target, band));
        EXPECT_TRUE(sameImage(target, openCvDecoded(bytes, band.type())));

        // Through the codec, into the rows of a larger image.
        cv::Mat image(band.rows + 4, band.cols, band.type(), cv::Scalar::all(9));
        cv::Mat rows = image.rowRange(2, 2 + band.rows);
        ASSERT_TRUE(BmpCodec().decode(rows, payload));
        EXPECT_EQ(rows.data, image.ptr(2));
        EXPECT_TRUE(sameImage(image.rowRange(2, 2 + band.rows), band));
        EXPECT_EQ(cv::countNonZero(image.rowRange(0, 2).reshape(1) != 9), 0);
        EXPECT_EQ(cv::countNonZero(image.rowRange(2 + band.rows, image.rows).reshape(1) != 9), 0);
    }
}

struct OtherLayout {
    std::string name;
    int channels;         // of the band encoded
    int target_channels;  // of the band decoded into
    std::function<Bytes(Bytes)> change;
    // Refused before OpenCV sees it: too short for its own rows, or for the
    // band's (gray files hold a third of a colour band's bytes).
    bool refused = false;
};

// Every other file goes to OpenCV and decodes exactly as cv::imdecode does,
// unless the codec refuses it as too short.
TEST(BmpFile, OtherLayoutsDecodeAsOpenCvDecodesThem) {
    const auto same = [](Bytes bytes) { return bytes; };
    const std::vector<OtherLayout> layouts = {
        {"gray into colour", 1, 3, same, true},
        {"colour into gray", 3, 1, same},
        {"trailing bytes", 1, 1, [](Bytes b) { b.insert(b.end(), 4, '\x7f'); return b; }},
        {"trailing bytes", 3, 3, [](Bytes b) { b.insert(b.end(), 4, '\x7f'); return b; }},
        {"no file size", 3, 3, [](Bytes b) { putInt32(b, kFileSizeAt, 0); return b; }},
        {"inverted palette", 1, 1,
         [](Bytes b) {
             for (std::size_t i = 0; i < 256; ++i)
                 std::memset(b.data() + kPaletteAt + 4 * i, static_cast<int>(255 - i), 3);
             return b;
         }},
        {"one palette entry", 1, 1, [](Bytes b) { std::memset(b.data() + kPaletteAt + 4 * 7, 200, 3); return b; }},
        {"palette's fourth byte", 1, 1, [](Bytes b) { b[kPaletteAt + 4 * 9 + 3] = 1; return b; }},
        {"top-down", 1, 1, storedTopDown},
        {"top-down", 3, 3, storedTopDown},
        {"larger info header", 1, 1, withLargerInfoHeader},
        {"larger info header", 3, 3, withLargerInfoHeader},
        {"gap before pixels", 3, 3, [](Bytes b) { return withGapBeforePixels(std::move(b), 4); }},
        {"truncated", 1, 1, [](Bytes b) { b.pop_back(); return b; }, true},
        {"truncated", 3, 3, [](Bytes b) { b.pop_back(); return b; }, true},
    };
    for (const OtherLayout& layout : layouts) {
        for (const int cols : {6, 7}) {
            const cv::Mat band = syntheticImage(cols, 5, layout.channels, 3);
            const Bytes bytes = layout.change(encoded(band));
            const CorvalBytes payload = ownedCopy(bytes);
            const int target_type = CV_MAKETYPE(CV_8U, layout.target_channels);
            const std::string what = layout.name + ", " + std::to_string(cols) + " columns";

            cv::Mat untouched(band.size(), target_type, cv::Scalar::all(9));
            EXPECT_FALSE(readOwnBmpFile(payload, untouched)) << what;
            EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 9), 0) << what;

            const cv::Mat expected = openCvDecoded(bytes, target_type);
            const bool fills_band = expected.size() == band.size() && expected.type() == target_type;
            cv::Mat target(band.size(), target_type, cv::Scalar::all(9));
            const bool decoded = BmpCodec().decode(target, payload);
            if (layout.refused) {
                EXPECT_FALSE(decoded) << what;
                EXPECT_EQ(cv::countNonZero(target.reshape(1) != 9), 0) << what;
                continue;
            }
            ASSERT_TRUE(fills_band) << what;
            ASSERT_TRUE(decoded) << what;
            EXPECT_TRUE(sameImage(target, expected)) << what;
        }
    }
}

} // namespace
