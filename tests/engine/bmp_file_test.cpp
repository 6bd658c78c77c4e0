#include <algorithm>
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
#include "common/ByteReader.h"
#include "support/LogCapture.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::LogCapture;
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
    // Refused before OpenCV sees it: too short for its own rows.
    bool refused = false;
};

// Every other file goes to OpenCV and decodes exactly as cv::imdecode does,
// unless the codec refuses it as too short.
TEST(BmpFile, OtherLayoutsDecodeAsOpenCvDecodesThem) {
    const auto same = [](Bytes bytes) { return bytes; };
    const std::vector<OtherLayout> layouts = {
        {"gray into colour", 1, 3, same},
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

// A whole container of one shard: the header, byte for byte, then the payload.
Bytes oneShardContainer(char letter, std::int32_t cols, std::int32_t rows, std::int32_t channels,
                        const Bytes& payload) {
    char header[25 + 12] = {'c', letter, 'r', 'v', 'l'};
    char* out = header + 5;
    for (const std::int32_t field : {cols, rows, channels, std::int32_t{1}})
        writeLittleEndian(out, field);
    writeLittleEndian(out, std::uint64_t{payload.size()});
    writeLittleEndian(out, std::int32_t{0});  // the shard's first row; the reserved field stays 0
    Bytes container(sizeof header + payload.size());
    std::copy(payload.begin(), payload.end(), std::copy(std::begin(header), std::end(header), container.begin()));
    return container;
}

Bytes openCvFile(const char* extension, const cv::Mat& image) {
    std::vector<uchar> file;
    EXPECT_TRUE(cv::imencode(extension, image, file));
    return {file.begin(), file.end()};
}

// OpenCV converts gray to colour and back, so a BMP or PNG file of either
// kind fills a band of either kind, to the pixels cv::imdecode gives; a gray
// file of a colour band holds a third of the band's bytes (and a flat gray
// PNG far fewer than a third of any colour PNG).
TEST(ImageFileContainer, FileOfEitherKindFillsABandOfEitherKind) {
    const struct {
        char letter;
        int cols;
        int rows;
        int file_channels;
        int band_channels;
        bool flat = false;
    } cases[] = {{'b', 101, 100, 1, 3}, {'b', 7, 6, 1, 3},     {'b', 1, 1, 1, 3},
                 {'b', 101, 100, 3, 1}, {'b', 7, 6, 3, 1},     {'p', 101, 100, 1, 3},
                 {'p', 7, 6, 3, 1},     {'p', 4000, 300, 1, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.letter << " " << c.cols << " x " << c.rows << ", "
                                        << c.file_channels << " into " << c.band_channels);
        const cv::Mat original = c.flat ? cv::Mat(c.rows, c.cols, CV_8UC(c.file_channels), cv::Scalar::all(77))
                                        : syntheticImage(c.cols, c.rows, c.file_channels, 5);
        const Bytes file = openCvFile(c.letter == 'b' ? ".bmp" : ".png", original);
        const cv::Mat expected = openCvDecoded(file, CV_MAKETYPE(CV_8U, c.band_channels));
        ASSERT_EQ(expected.channels(), c.band_channels);
        const CorvalBytes container = ownedCopy(oneShardContainer(c.letter, c.cols, c.rows, c.band_channels, file));
        for (const int threads : {1, 2}) {
            cv::Mat image;
            EXPECT_EQ(CorvalCodecs({c.letter, threads}).decode(image, container), CorvalCodecs::Ok);
            EXPECT_TRUE(sameImage(image, expected));
        }
    }
}

// The shortest file that fills a band is one of 8-bit palette indices: its
// 54 bytes of headers and one byte a pixel, rows padded to 4 bytes. A few
// bytes less is refused from the container's header alone, before the image
// is allocated; at that length the payload reaches its codec, which finds
// the file cut short.
TEST(BmpContainer, PayloadShorterThanTheBandsShortestFileIsRefusedBeforeAllocation) {
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const Bytes file = openCvFile(".bmp", syntheticImage(101, 100, 1, 5));
        const std::size_t shortest = 54 + 104 * 100;
        ASSERT_GT(file.size(), shortest);
        for (const std::size_t length : {shortest - 3, shortest}) {
            const Bytes payload(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            cv::Mat image(2, 2, CV_8UC1, cv::Scalar(9));
            const LogCapture log;
            EXPECT_EQ(CorvalCodecs({'b', 1}).decode(image, ownedCopy(oneShardContainer('b', 101, 100, channels, payload))),
                      CorvalCodecs::DecodeError);
            const std::vector<std::string> lines = log.messages("decode");
            ASSERT_GE(lines.size(), 2u);
            if (length < shortest) {
                EXPECT_EQ(lines, (std::vector<std::string>{"Start", "Shard 0 does not hold the rows the header gives it."}));
                EXPECT_EQ(image.rows, 2);
                EXPECT_EQ(image.at<std::uint8_t>(1, 1), 9);
            } else {
                EXPECT_EQ(lines.back(), "Decode error.");
                EXPECT_TRUE(image.empty());
            }
        }
    }
}

} // namespace
