// decodeRows: a band of rows read from the shards that hold it, equal to the
// same rows of a full decode, with the refusals and failures of decode.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "container/ContainerReader.h"
#include "support/LogCapture.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::kEngineCodecs;
using corval::test::letterName;
using corval::test::LogCapture;
using corval::test::ownedCopy;
using corval::test::sameImage;
using corval::test::syntheticImage;

// Both sizes are also spelled out in the expected log lines ("37 x 100 x 3 channels", "of 100"),
// and the shard borders used by the band tables follow from 100 rows, so a new size means changing
// those too.
constexpr int kCols = 37;
constexpr int kRows = 100;

// Four shards: 0-25, 25-50, 50-75, 75-100 in colour; 0-27, 27-54, 54-81,
// 81-100 in gray (a gray shard's rows are a multiple of 3).
CorvalBytes fourShards(std::int32_t letter, const cv::Mat& image) {
    // The 4 is the thread count, and for this image it also gives the four shards. EXPECT_EQ
    // stands here because ASSERT_EQ cannot be used in a function that returns a value.
    CorvalBytes container;
    EXPECT_EQ(CorvalCodecs({letter, 4}).encode(image, container), CorvalCodecs::Ok);
    return container;
}

// The range is half-open: {0, 1} is row 0 alone, and end - first is the number of rows.
struct Band {
    const char* name;
    std::int32_t first;
    std::int32_t end;
};

// The names fit the colour borders 25, 50 and 75 or the gray ones 27, 54 and 81. Row 25 starts a
// shard only in colour and 54 ends one only in gray, while 24 to 28 crosses the first border of
// both.
const Band kBands[] = {
    {"FirstRow", 0, 1},
    {"LastRow", kRows - 1, kRows},
    {"OneRowInside", 60, 61},
    {"WholeFirstShard", 0, 25},
    {"AcrossTheFirstBorder", 24, 28},
    {"FromAShardStartOn", 25, 40},
    {"UpToAShardEnd", 30, 54},
    {"AcrossSeveralShards", 10, 90},
    {"AllButTheEnds", 1, kRows - 1},
    {"WholeImage", 0, kRows},
};

// The parameter is the letter the container is encoded with; the tests pick the decoding object's
// own letter separately.
class BandRead : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(BandRead, EveryBandEqualsTheSameRowsOfTheFullDecode) {
    const std::int32_t letter = GetParam();
    for (const int channels : {1, 3}) {
        const CorvalBytes container = fourShards(letter, syntheticImage(kCols, kRows, channels, 7));
        cv::Mat whole;
        ASSERT_EQ(CorvalCodecs({letter, 2}).decode(whole, container), CorvalCodecs::Ok);
        for (const Band& band : kBands) {
            for (const std::int32_t threads : {1, 3}) {
                SCOPED_TRACE(std::string(band.name) + ", " + std::to_string(channels) + " channels, " +
                             std::to_string(threads) + " threads");
                // The target starts as a 2 x 2 gray image of nines, so the call has to replace its
                // size, and its type as well for a colour band.
                cv::Mat rows(2, 2, CV_8UC1, cv::Scalar(9));
                // The object is set to 'q' whatever codec wrote the container, so the band must be
                // decoded by the letter stored in the container.
                ASSERT_EQ(CorvalCodecs({'q', threads}).decodeRows(rows, container, band.first, band.end),
                          CorvalCodecs::Ok);
                EXPECT_TRUE(rows.isContinuous());
                EXPECT_TRUE(sameImage(rows, whole.rowRange(band.first, band.end)));
            }
        }
    }
}

TEST_P(BandRead, LogsAsDecodeWithTheRowsAndShardsRead) {
    const CorvalBytes container = fourShards(GetParam(), syntheticImage(kCols, kRows, 3));
    const LogCapture log;
    cv::Mat rows;
    // Row 24 is the last of shard 0 and row 50 the first of shard 2, so this band needs shards 0,
    // 1 and 2. The log writes that as "0 - 3", with the end excluded like the rows.
    ASSERT_EQ(CorvalCodecs({'p', 2}).decodeRows(rows, container, 24, 51), CorvalCodecs::Ok);
    const std::vector<std::string> messages = log.messages("decode");
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "Start");
    EXPECT_EQ(messages[1], "Image size: 37 x 100 x 3 channels, Sharding: 4");
    // The same 'p' is expected for every container letter: this line reports the object's setting,
    // not the codec that wrote the shards.
    EXPECT_EQ(messages[2], "Codec: p");
    EXPECT_EQ(messages[3], "Rows: 24 - 51 of 100, shards: 0 - 3 of 4");
    EXPECT_TRUE(messages[4].starts_with("End. Spend time: ")) << messages[4];
}

// Shard 1 (rows 25-50) damaged where every codec looks first: its signature.
CorvalBytes withShardOneDamaged(const CorvalBytes& container) {
    const ContainerReading reading = readContainer(container.data.get(), container.size);
    EXPECT_TRUE(reading.ok());
    std::vector<char> bytes = bytesOf(container);
    // payload_offset counts from the start of the container, so it indexes the copied bytes
    // directly. Only payload bytes change; the header still reads as valid.
    for (std::uint64_t i = 0; i < 4; ++i)
        bytes[reading.layout.shards[1].payload_offset + i] = 'X';
    return ownedCopy(bytes);
}

TEST_P(BandRead, ADamagedShardFailsOnlyTheBandsThatReadIt) {
    // The damaged container has no full decode to compare with, so the good bands are checked
    // against the source image, which requires every codec here to be lossless.
    const cv::Mat original = syntheticImage(kCols, kRows, 3);
    const CorvalBytes damaged = withShardOneDamaged(fourShards(GetParam(), original));
    CorvalCodecs codecs({'q', 2});
    cv::Mat whole;
    ASSERT_EQ(codecs.decode(whole, damaged), CorvalCodecs::DecodeError);

    // A band ending at 25 stops before shard 1 and one starting at 50 begins just after it, so
    // neither may touch the damaged bytes.
    for (const Band band : {Band{"BeforeIt", 0, 25}, Band{"AfterIt", 50, 100}, Band{"OneRowAfter", 50, 51}}) {
        SCOPED_TRACE(band.name);
        cv::Mat rows;
        ASSERT_EQ(codecs.decodeRows(rows, damaged, band.first, band.end), CorvalCodecs::Ok);
        EXPECT_TRUE(sameImage(rows, original.rowRange(band.first, band.end)));
    }
    for (const Band band : {Band{"InsideIt", 30, 31}, Band{"AcrossItsStart", 20, 30}, Band{"OverIt", 10, 60}}) {
        SCOPED_TRACE(band.name);
        // The image starts with pixels so that the empty check below proves a failed decode
        // releases it, unlike a refused range, which leaves the image as it was.
        cv::Mat rows(3, 3, CV_8UC1, cv::Scalar(1));
        const LogCapture log;
        ASSERT_EQ(codecs.decodeRows(rows, damaged, band.first, band.end), CorvalCodecs::DecodeError);
        EXPECT_TRUE(rows.empty());
        const std::vector<std::string> messages = log.messages("decode");
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Decode error.");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, BandRead, ::testing::ValuesIn(kEngineCodecs),
                         [](const auto& info) { return letterName(info.param); });

struct BadRange {
    const char* name;
    std::int32_t first;
    std::int32_t end;
};

class BandRefusal : public ::testing::TestWithParam<BadRange> {};

TEST_P(BandRefusal, NamesTheRangeAndLeavesTheImage) {
    const BadRange& range = GetParam();
    const CorvalBytes container = fourShards('q', syntheticImage(kCols, kRows, 3));
    const cv::Mat before = syntheticImage(5, 4, 1, 3);
    // Copying a cv::Mat shares its pixels, so equal data pointers after the call mean that image
    // was not given another buffer.
    cv::Mat image = before;
    const LogCapture log;
    EXPECT_EQ(CorvalCodecs({'q', 2}).decodeRows(image, container, range.first, range.end),
              CorvalCodecs::DecodeError);
    EXPECT_EQ(image.data, before.data);
    EXPECT_EQ(image.size(), before.size());
    EXPECT_EQ(log.messages("decode"),
              (std::vector<std::string>{"Start", "Rows " + std::to_string(range.first) + " - " +
                                                     std::to_string(range.end) +
                                                     " are no range of the image's 100 rows."}));
}

// A valid range satisfies 0 <= first < end <= 100, and each entry breaks part of that. For the
// widest integers, end - first does not fit in 32 bits, so the check cannot rest on that
// difference.
INSTANTIATE_TEST_SUITE_P(
    Table, BandRefusal,
    ::testing::Values(BadRange{"EmptyAtTheStart", 0, 0}, BadRange{"EmptyInside", 40, 40},
                      BadRange{"EmptyAtTheEnd", kRows, kRows}, BadRange{"Reversed", 41, 40},
                      BadRange{"NegativeFirst", -1, 10}, BadRange{"PastTheLastRow", 90, kRows + 1},
                      BadRange{"WhollyPastTheImage", kRows + 5, kRows + 10},
                      BadRange{"WidestIntegers", INT_MIN, INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// The header is judged first, exactly as decode judges it.
TEST(BandRefusal, ADamagedHeaderIsRefusedAsDecodeRefusesIt) {
    std::vector<char> bytes = bytesOf(fourShards('b', syntheticImage(kCols, kRows, 3)));
    // The first 21 bytes, five letters and four 32-bit fields, survive; the cut falls among the
    // per-shard entries that follow them.
    bytes.resize(30);
    const CorvalBytes cut = ownedCopy(bytes);
    for (const bool band : {false, true}) {
        cv::Mat image(2, 2, CV_8UC1, cv::Scalar(4));
        // The pointer is kept because a refusal at the header must come before the image is
        // reallocated, in decode and decodeRows alike.
        const uchar* const pixels = image.data;
        const LogCapture log;
        CorvalCodecs codecs({'q', 2});
        EXPECT_EQ(band ? codecs.decodeRows(image, cut, 0, 10) : codecs.decode(image, cut), CorvalCodecs::DecodeError);
        EXPECT_EQ(image.data, pixels);
        EXPECT_EQ(log.messages("decode"), (std::vector<std::string>{"Start", "Invalid image header."}));
    }
}

} // namespace
