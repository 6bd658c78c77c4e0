/*
 * Checks that decode gives back exactly what encode was given, over codecs, channel counts,
 * awkward sizes and differing thread counts. Other tests open the container between the two calls
 * and compare its header, layout and payloads with what the codec makes of each band alone, or
 * build a container by hand from PNG files that OpenCV wrote. The last ones compare the log with
 * lines worked out beforehand, so a change in sharding or wording shows there. A LogCapture has to
 * exist before the call whose lines it is to hold.
 */
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "EngineTestSupport.h"
#include "codecs/CodecRegistry.h"
#include "container/ContainerHeader.h"
#include "container/ContainerReader.h"
#include "support/LogCapture.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::kEngineCodecs;
using corval::test::letterName;
using corval::test::LogCapture;
using corval::test::sameImage;
using corval::test::syntheticImage;

struct Shape {
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // differ from the other shapes' names.
    const char* name;
    int cols;
    int rows;
};

// Sizes where rounding goes wrong: single pixels, single rows or columns, odd
// widths (BMP pads rows to four bytes), fewer rows than threads.
const Shape kShapes[] = {
    {"1x1", 1, 1},     {"1x37", 1, 37},   {"37x1", 37, 1},   {"5x3", 5, 3},
    {"10rows", 21, 10}, {"odd", 157, 101}, {"100rows", 33, 100},
};

using RoundTripCase = std::tuple<std::int32_t, int, Shape, int>;

// Joins all four parameters, as in p_3ch_odd_8threads, because GoogleTest needs a distinct name
// for each combination.
std::string roundTripName(const RoundTripCase& param) {
    const auto& [letter, channels, shape, threads] = param;
    return letterName(letter) + "_" + std::to_string(channels) + "ch_" + shape.name + "_" +
           std::to_string(threads) + "threads";
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, IsBitExactWithAnotherThreadCount) {
    const auto [letter, channels, shape, threads] = GetParam();
    const cv::Mat image = syntheticImage(shape.cols, shape.rows, channels);
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({letter, threads}).encode(image, container), CorvalCodecs::Ok);
    cv::Mat restored;
    // One thread is answered by three and any other count by one, so the decoding team always
    // differs from the encoding one and the result cannot depend on their matching.
    const int other_threads = threads == 1 ? 3 : 1;
    ASSERT_EQ(CorvalCodecs({letter, other_threads}).decode(restored, container), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

// Each codec runs 2 channel counts x 7 shapes x 4 thread counts = 56 cases; a new shape adds eight
// per codec.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RoundTrip,
    ::testing::Combine(::testing::ValuesIn(kEngineCodecs), ::testing::Values(1, 3),
                       ::testing::ValuesIn(kShapes), ::testing::Values(1, 2, 3, 8)),
    [](const auto& info) { return roundTripName(info.param); });

class EngineWithCodec : public ::testing::TestWithParam<std::int32_t> {};

// Encode copies each shard's payload into the container in parallel; on
// teams of every size the container holds exactly the payloads that each
// band codes to on its own.
TEST_P(EngineWithCodec, ContainerHoldsThePayloadsEachBandCodesToAlone) {
    const CodecPointer codec = createCodec(GetParam());
    for (const int channels : {1, 3}) {
        // 1203 rows cannot be cut into 2 or 5 equal bands, nor 1600 into 3, so bands of unequal
        // height are covered too.
        const cv::Mat image = syntheticImage(channels == 1 ? 4000 : 2048, channels == 1 ? 1203 : 1600, channels);
        for (const int threads : {1, 2, 3, 5}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(threads) + " threads");
            CorvalBytes container;
            ASSERT_EQ(CorvalCodecs({GetParam(), threads}).encode(image, container), CorvalCodecs::Ok);
            const ContainerReading reading = readContainer(container.data.get(), container.size);
            ASSERT_TRUE(reading.ok());
            // Nothing may follow the last payload: the container is exactly as long as its layout
            // says.
            EXPECT_EQ(reading.layout.trailing_bytes, 0u);
            for (const ShardLayout& shard : reading.layout.shards) {
                CorvalBytes alone;
                // Encodes the very rows the container's own layout gives this shard, so the test
                // does not repeat the sharding rule.
                ASSERT_TRUE(codec->encode(image.rowRange(shard.first_row, shard.first_row + shard.rows), alone));
                const std::string_view stored(container.data.get() + shard.payload_offset, shard.payload_size);
                // Compares length and bytes together. EXPECT_EQ would print both payloads, which
                // can run to megabytes, on a mismatch.
                EXPECT_TRUE(stored == std::string_view(alone.data.get(), alone.size)) << "shard at row " << shard.first_row;
            }
        }
    }
}

TEST_P(EngineWithCodec, RealImagesRoundTrip) {
    for (const char* file : {"coffee_201x133.png", "camera_gray_157x101.png"}) {
        // IMREAD_UNCHANGED keeps the gray file at one channel; the default flag would turn it into
        // three. cv::imread returns an empty matrix when it cannot read a file, hence the check
        // that follows.
        const cv::Mat image = cv::imread(std::string(CORVAL_TEST_DATA_DIR) + "/" + file, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << file;
        CorvalCodecs codecs({GetParam(), 4});
        CorvalBytes container;
        ASSERT_EQ(codecs.encode(image, container), CorvalCodecs::Ok);
        cv::Mat restored;
        ASSERT_EQ(CorvalCodecs({GetParam(), 7}).decode(restored, container), CorvalCodecs::Ok);
        EXPECT_TRUE(sameImage(restored, image)) << file;
    }
}

TEST_P(EngineWithCodec, RegionOfALargerImageGivesTheContainerOfItsCopy) {
    const cv::Mat big = syntheticImage(90, 70, 3);
    // A row of the region uses 41 x 3 = 123 bytes, but the next one starts 90 x 3 = 270 bytes
    // later. Code that took the pixels as one packed block would pick up neighbours from the
    // larger image.
    const cv::Mat region(big, cv::Rect(7, 5, 41, 50));
    ASSERT_FALSE(region.isContinuous());
    CorvalCodecs codecs({GetParam(), 3});
    CorvalBytes fromRegion, fromCopy;
    ASSERT_EQ(codecs.encode(region, fromRegion), CorvalCodecs::Ok);
    // clone packs the rows together, so both calls see the same pixels in different memory
    // layouts.
    ASSERT_EQ(codecs.encode(region.clone(), fromCopy), CorvalCodecs::Ok);
    EXPECT_EQ(bytesOf(fromRegion), bytesOf(fromCopy));
}

TEST_P(EngineWithCodec, ContainerIsHeaderAndPayloadsAsTheTotalSays) {
    const LogCapture log;
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({GetParam(), 4}).encode(syntheticImage(30, 40, 3), container), CorvalCodecs::Ok);
    ContainerHeader header;
    const char* cursor = container.data.get();
    // parse gets the full container size, payloads included, and so can tell whether the sizes it
    // reads fit.
    ASSERT_TRUE(header.parse(cursor, container.size));
    EXPECT_EQ(header.codecLetter(), static_cast<char>(GetParam()));
    EXPECT_EQ(header.shards, 4);
    std::uint64_t payloads = 0;
    for (const auto size : header.sizes)
        payloads += size;
    // 25 fixed bytes, then 12 for each shard, an 8-byte size and a 4-byte start: four shards make
    // a header of 25 + 48 = 73 bytes.
    EXPECT_EQ(container.size, 25u + 12u * 4u + payloads);
    // One array of char that the caller's last copy releases with delete[].
    EXPECT_NE(std::get_deleter<std::default_delete<char[]>>(container.data), nullptr);
    const auto messages = log.messages("encode");
    // Guards the index below, since size() is unsigned and size() - 2 would wrap around for a
    // shorter log.
    ASSERT_GE(messages.size(), 2u);
    // The total stands second to last, just before the line with the time spent.
    EXPECT_EQ(messages[messages.size() - 2], "Total size: " + std::to_string(container.size));
}

TEST_P(EngineWithCodec, DecodingAllocatesAFreshImage) {
    const cv::Mat image = syntheticImage(12, 9, 3);
    CorvalCodecs codecs({GetParam(), 2});
    CorvalBytes container;
    ASSERT_EQ(codecs.encode(image, container), CorvalCodecs::Ok);
    // Has the size and type of the image to come on purpose: cv::Mat::create would then keep this
    // buffer, and decoding into it would overwrite the pixels that sharer still refers to.
    cv::Mat target(9, 12, CV_8UC3, cv::Scalar::all(1));
    const cv::Mat sharer = target;
    ASSERT_EQ(codecs.decode(target, container), CorvalCodecs::Ok);
    EXPECT_NE(target.data, sharer.data);
    // countNonZero takes one channel only, so reshape(1) lays the three side by side. The
    // comparison marks each byte that is no longer 1, and there must be none.
    EXPECT_EQ(cv::countNonZero(sharer.reshape(1) != 1), 0);
    EXPECT_TRUE(sameImage(target, image));
}

// Stored containers may hold PNG payloads of 16-bit samples, which
// cv::imencode writes for 16-bit images: they decode as cv::imdecode reads
// them into the 8-bit band, gray and colour, into bands of either kind.
TEST(SixteenBitPngPayloads, DecodeAsOpenCvReadsThem) {
    for (const int stored_channels : {1, 3})
        for (const int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << stored_channels << " stored, " << channels << " decoded");
            cv::Mat wide(10, 9, CV_16UC(stored_channels));
            // The upper bound of randu is exclusive, so 65536 lets samples reach 65535.
            cv::randu(wide, 0, 65536);
            ContainerHeader header;
            header.magic[1] = 'p';
            header.cols = 9;
            header.rows = 10;
            header.channels = channels;
            header.shards = 2;
            // Shard 0 holds rows 0 to 5 and shard 1 rows 6 to 9; the last shard ends at
            // header.rows, which the 10 in the loop below repeats.
            header.starts = {0, 6};
            std::vector<std::vector<uchar>> files(2);
            cv::Mat expected;
            for (std::size_t i = 0; i < 2; ++i) {
                const cv::Mat band = wide.rowRange(header.starts[i], i == 0 ? 6 : 10);
                ASSERT_TRUE(cv::imencode(".png", band, files[i]));
                header.sizes.push_back(files[i].size());
                // The read flag follows the decoded channels, not the stored ones, so the expected
                // image includes OpenCV's own conversion between gray and colour as well as from
                // 16 to 8 bits.
                const cv::Mat read = cv::imdecode(files[i], channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
                // cv::vconcat wants inputs of equal width and type, which an empty matrix does not
                // have, so the first band is taken over as it is.
                if (expected.empty())
                    expected = read;
                else
                    cv::vconcat(expected, read, expected);
            }
            std::vector<char> bytes(header.byte_size());
            char* cursor = bytes.data();
            // Comes after the loop because the header must hold both payload sizes before it is
            // written out.
            header.serialize(cursor);
            for (const auto& file : files)
                bytes.insert(bytes.end(), file.begin(), file.end());
            cv::Mat restored;
            ASSERT_EQ(CorvalCodecs({'p', 2}).decode(restored, corval::test::ownedCopy(bytes)), CorvalCodecs::Ok);
            EXPECT_TRUE(sameImage(restored, expected));
        }
}

// Flat images compress the most; the decoder's bound on how many pixels a
// payload byte can stand for must still let them through. Odd sizes give BMP
// row padding and QOI's gray packing a partial last stream row.
TEST_P(EngineWithCodec, FlatImagesPassTheGeometryBound) {
    for (const int channels : {1, 3})
        for (const int value : {0, 255}) {
            // A BMP row of 4001 gray pixels is padded to 4004 bytes, and one of 4001 colour pixels
            // from 12003 to 12004.
            const cv::Mat image(3001, 4001, CV_MAKETYPE(CV_8U, channels), cv::Scalar::all(value));
            CorvalCodecs codecs({GetParam(), 2});
            CorvalBytes container;
            ASSERT_EQ(codecs.encode(image, container), CorvalCodecs::Ok);
            cv::Mat restored;
            ASSERT_EQ(codecs.decode(restored, container), CorvalCodecs::Ok) << channels << " " << value;
            EXPECT_TRUE(sameImage(restored, image));
        }
}

// Shards are made of whole rows, so an image of two rows leaves nearly all of the 32 threads
// without one, in both directions.
TEST_P(EngineWithCodec, MoreThreadsThanShardsOrCores) {
    const cv::Mat image = syntheticImage(9, 2, 1);
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({GetParam(), 32}).encode(image, container), CorvalCodecs::Ok);
    cv::Mat restored;
    ASSERT_EQ(CorvalCodecs({GetParam(), 32}).decode(restored, container), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineWithCodec, ::testing::ValuesIn(kEngineCodecs),
                         [](const auto& info) { return letterName(info.param); });

// The container names its codec; the facade's own letter only shows in the log.
TEST(CrossCodecDecode, UsesTheContainersCodecAndLogsTheFacadesLetter) {
    const cv::Mat image = syntheticImage(23, 17, 3);
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({'p', 2}).encode(image, container), CorvalCodecs::Ok);
    const LogCapture log;
    cv::Mat restored;
    // Letter and thread count both differ from those that made the container. The log below shows
    // the facade's b, yet the pixels can only come out right through the PNG codec.
    ASSERT_EQ(CorvalCodecs({'b', 3}).decode(restored, container), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
    const auto messages = log.messages("decode");
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Start");
    // The 2 is the container's shard count, not the three threads that decode it.
    EXPECT_EQ(messages[1], "Image size: 23 x 17 x 3 channels, Sharding: 2");
    EXPECT_EQ(messages[2], "Codec: b");
    EXPECT_TRUE(messages[3].starts_with("End. Spend time: ")) << messages[3];
}

// Encode refuses 'x', but decode takes its codec from the container, so an unknown letter in the
// facade does not stop it.
TEST(CrossCodecDecode, AFacadeWithoutACodecStillDecodes) {
    const cv::Mat image = syntheticImage(5, 5, 1);
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({'b', 1}).encode(image, container), CorvalCodecs::Ok);
    cv::Mat restored;
    EXPECT_EQ(CorvalCodecs({'x', 1}).decode(restored, container), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

// The worked plans with images small enough for every run; the gigabyte ones
// are in the long test.
struct WorkedPlan {
    std::int32_t letter;
    int cols, rows, channels, threads;
    // The shard lines expected between the codec and the total, in row order.
    std::vector<std::string> sharding;
};

// Ends are exclusive and the last one is clipped to the image. For 1000 rows and a height of 252
// the lines read 0 - 252, 252 - 504, 504 - 756 and 756 - 1000. The height must be positive, or the
// loop does not advance.
std::vector<std::string> evenShardLines(int rows, int height) {
    std::vector<std::string> lines;
    for (int first = 0, i = 0; first < rows; first += height, ++i)
        lines.push_back("    Sharding " + std::to_string(i) + ": " + std::to_string(first) + " - " +
                        std::to_string(std::min(first + height, rows)));
    return lines;
}

class WorkedPlanLog : public ::testing::TestWithParam<WorkedPlan> {};

TEST_P(WorkedPlanLog, ListsEveryShardBetweenCodecAndTotal) {
    const WorkedPlan& plan = GetParam();
    // createCodec returns null for a letter that is not registered; the plan is then skipped, not
    // failed.
    if (!createCodec(plan.letter))
        GTEST_SKIP() << "codec " << letterName(plan.letter) << " is not registered";
    const cv::Mat image = syntheticImage(plan.cols, plan.rows, plan.channels);
    const LogCapture log;
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({plan.letter, plan.threads}).encode(image, container), CorvalCodecs::Ok);
    std::vector<std::string> expected = {
        "Start",
        "Image size: " + std::to_string(plan.cols) + " x " + std::to_string(plan.rows) + " x " +
            std::to_string(plan.channels),
        "Codec: " + letterName(plan.letter)};
    expected.insert(expected.end(), plan.sharding.begin(), plan.sharding.end());
    // Taken from the container itself, because the compressed size cannot be worked out from the
    // plan.
    expected.push_back("Total size: " + std::to_string(container.size));
    auto messages = log.messages("encode");
    // One more than expected for the closing line. Its time changes from run to run, so it is
    // checked by its beginning and removed before the exact comparison.
    ASSERT_EQ(messages.size(), expected.size() + 1);
    EXPECT_TRUE(messages.back().starts_with("End. Spend time: ")) << messages.back();
    messages.pop_back();
    EXPECT_EQ(messages, expected);
}

// 3000 rows on 8 threads give 375 each. The second plan expects shards of 252 rows, not 1000 / 4 =
// 250, which leaves 244 for the last.
INSTANTIATE_TEST_SUITE_P(
    Small, WorkedPlanLog,
    ::testing::Values(WorkedPlan{'q', 4000, 3000, 3, 8, evenShardLines(3000, 375)},
                      WorkedPlan{'p', 1000, 1000, 1, 4, evenShardLines(1000, 252)}),
    [](const auto& info) { return letterName(info.param.letter) + std::to_string(info.param.cols); });

} // namespace
