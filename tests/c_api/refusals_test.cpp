// What the C functions refuse before any C++ call, and what they leave in
// the caller's objects when they fail.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "c_api/CApiTestSupport.h"
#include "engine/EngineTestSupport.h"

namespace {

using namespace corval::test;

constexpr const char* kInvalidImage = "Invalid image descriptor.";
constexpr const char* kNoOutput = "No place for the result (null pointer).";

// Pixels a descriptor may point at: 8 rows of 8 three-channel pixels.
unsigned char pixels[8 * 24];

// Fills a descriptor without checking it, so the table can pass sizes, strides and addresses no
// real image has.
corval_image imageWith(std::int32_t width, std::int32_t height, std::size_t stride, std::int32_t channels,
                       void* data = pixels) {
    return corval_image{data, width, height, stride, channels};
}

// One table row: call makes a single C call with a bad argument, code is what it must return and
// line the one log line it may leave.
struct Refusal {
    const char* name;
    std::function<corval_result()> call;
    corval_result code;
    LogLine line;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

// Comparing the whole list also proves that no Start line was logged: the refusal comes before the
// C++ call that would write one.
TEST_P(Refused, LogsOneLineAndReturnsTheFunctionsCode) {
    corval_result code = 0;
    const auto lines = linesOf([&] { code = GetParam().call(); });
    EXPECT_EQ(code, GetParam().code);
    EXPECT_EQ(lines, std::vector<LogLine>{GetParam().line});
}

// Wraps corval_encode so that touched outputs show in the result: if data or size changed, it
// returns 1 in place of the code, and the row's comparison fails.
corval_result encodeOf(const corval_image& image) {
    void* data = &pixels;  // must come back untouched
    std::uint64_t size = 3;
    const corval_result code = corval_encode(paramsOf('q', 1), &image, &data, &size);
    return data == &pixels && size == 3 ? code : 1;
}

// The image is valid here, so a null output pointer is the sole reason for a refusal.
corval_result encodeInto(void** data, std::uint64_t* size) {
    const corval_image image = imageWith(8, 8, 24, 3);
    return corval_encode(paramsOf('q', 1), &image, data, size);
}

// Places for results in rows that need a valid output pointer; static storage lets the lambdas use
// them without a capture.
void* data_slot = nullptr;
std::uint64_t size_slot = 0;
// An image of 8 rows with a stride of 24 spans 192 bytes, so one that starts 100 bytes below the
// top address would wrap past zero.
const std::uintptr_t kHighAddress = std::numeric_limits<std::uintptr_t>::max() - 100;

// Five channels come with width 4, since 4 x 5 = 20 bytes still fit the stride of 24, which leaves
// the channel count at fault. A stride of 23 is one byte short of 8 x 3. The huge stride puts the
// third row at twice half the maximum, which is the maximum less 1, so adding its 24 bytes
// overflows.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        Refusal{"EncodeNullDescriptor", [] { return corval_encode(paramsOf('q', 1), nullptr, &data_slot, &size_slot); },
                CORVAL_ENCODE_ERROR, {"encode", kInvalidImage}},
        Refusal{"EncodeNoChannels", [] { return encodeOf(imageWith(8, 8, 24, 0)); }, CORVAL_ENCODE_ERROR,
                {"encode", kInvalidImage}},
        Refusal{"EncodeFiveChannels", [] { return encodeOf(imageWith(4, 8, 24, 5)); }, CORVAL_ENCODE_ERROR,
                {"encode", kInvalidImage}},
        Refusal{"EncodeNegativeChannels", [] { return encodeOf(imageWith(8, 8, 24, -3)); }, CORVAL_ENCODE_ERROR,
                {"encode", kInvalidImage}},
        Refusal{"EncodeNegativeWidth", [] { return encodeOf(imageWith(-8, 8, 24, 3)); }, CORVAL_ENCODE_ERROR,
                {"encode", kInvalidImage}},
        Refusal{"EncodeNegativeHeight", [] { return encodeOf(imageWith(8, -1, 24, 3)); }, CORVAL_ENCODE_ERROR,
                {"encode", kInvalidImage}},
        Refusal{"EncodeNullDataWithPixels", [] { return encodeOf(imageWith(8, 8, 24, 3, nullptr)); },
                CORVAL_ENCODE_ERROR, {"encode", kInvalidImage}},
        Refusal{"EncodeStrideBelowARow", [] { return encodeOf(imageWith(8, 8, 23, 3)); }, CORVAL_ENCODE_ERROR,
                {"encode", kInvalidImage}},
        Refusal{"EncodeRowsPastTheAddressSpace",
                [] {
                    return encodeOf(imageWith(8, 8, 24, 3, reinterpret_cast<void*>(kHighAddress)));
                },
                CORVAL_ENCODE_ERROR, {"encode", kInvalidImage}},
        Refusal{"EncodeHugeStride",
                [] { return encodeOf(imageWith(8, 3, std::numeric_limits<std::size_t>::max() / 2, 3)); },
                CORVAL_ENCODE_ERROR, {"encode", kInvalidImage}},
        Refusal{"EncodeNoContainerPointer", [] { return encodeInto(nullptr, &size_slot); }, CORVAL_ENCODE_ERROR,
                {"encode", kNoOutput}},
        Refusal{"EncodeNoSizePointer", [] { return encodeInto(&data_slot, nullptr); }, CORVAL_ENCODE_ERROR,
                {"encode", kNoOutput}},
        Refusal{"DecodeNoImagePointer", [] { return corval_decode(paramsOf('q', 1), "x", 1, nullptr); },
                CORVAL_DECODE_ERROR, {"decode", kNoOutput}},
        Refusal{"DecodeIntoNullDescriptor", [] { return corval_decode_into(paramsOf('q', 1), "x", 1, nullptr); },
                CORVAL_DECODE_ERROR, {"decode", kInvalidImage}},
        Refusal{"DecodeIntoEmptyDescriptor",
                [] {
                    const corval_image empty = imageWith(0, 8, 24, 3);
                    return corval_decode_into(paramsOf('q', 1), "x", 1, &empty);
                },
                CORVAL_DECODE_ERROR, {"decode", kInvalidImage}},
        Refusal{"DecodeRowsNoImagePointer",
                [] { return corval_decode_rows(paramsOf('q', 1), "x", 1, 0, 1, nullptr); }, CORVAL_DECODE_ERROR,
                {"decode", kNoOutput}},
        Refusal{"DecodeRowsIntoNullDescriptor",
                [] { return corval_decode_rows_into(paramsOf('q', 1), "x", 1, 0, 1, nullptr); },
                CORVAL_DECODE_ERROR, {"decode", kInvalidImage}},
        Refusal{"ContainerInfoNoImagePointer", [] { return corval_container_info("x", 1, nullptr); },
                CORVAL_DECODE_ERROR, {"container_info", kNoOutput}},
        Refusal{"LoadNoBytesPointer", [] { return corval_load("a.qrvl", nullptr, &size_slot); },
                CORVAL_FILE_READ_ERROR, {"load", kNoOutput}},
        Refusal{"LoadNoSizePointer", [] { return corval_load("a.qrvl", &data_slot, nullptr); },
                CORVAL_FILE_READ_ERROR, {"load", kNoOutput}},
        Refusal{"ReadNoImagePointer", [] { return corval_read(paramsOf('q', 1), "a.qrvl", nullptr); },
                CORVAL_FILE_READ_ERROR, {"read", kNoOutput}},
        Refusal{"WriteInvalidDescriptor",
                [] {
                    const corval_image image = imageWith(8, 8, 24, 7);
                    return corval_write(paramsOf('q', 1), "a.qrvl", &image);
                },
                CORVAL_ENCODE_ERROR, {"write", kInvalidImage}},
        Refusal{"ClampInvalidDescriptor",
                [] {
                    // A stride of 2 cannot hold a row of 8 x 3 = 24 bytes. The log line carries
                    // the name process, not clamp.
                    const corval_image image = imageWith(8, 8, 2, 3);
                    return corval_clamp(corval_bounds{0, 255, 0, 255, 0, 255, 0, 255}, &image);
                },
                CORVAL_ENCODE_ERROR, {"process", kInvalidImage}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Outputs start with recognisable values, since null or zero would not show whether a failing call
// had cleared them.
TEST(FailedCalls, LeaveEveryOutputAsItWas) {
    const corval_image image = imageWith(8, 8, 24, 3);
    void* data = &pixels;
    std::uint64_t size = 3;
    EXPECT_EQ(corval_encode(paramsOf('z', 1), &image, &data, &size), CORVAL_ENCODE_ERROR);
    EXPECT_EQ(corval_load("missing.qrvl", &data, &size), CORVAL_FILE_OPEN_ERROR);
    EXPECT_EQ(data, &pixels);
    EXPECT_EQ(size, 3u);

    corval_image handed = imageWith(5, 6, 15, 3);
    EXPECT_EQ(corval_decode(paramsOf('q', 1), "nonsense", 8, &handed), CORVAL_DECODE_ERROR);
    EXPECT_EQ(corval_read(paramsOf('q', 1), "missing.qrvl", &handed), CORVAL_FILE_OPEN_ERROR);
    EXPECT_EQ(handed.data, pixels);
    EXPECT_EQ(handed.width, 5);
}

// Encodes through the C interface with two threads and returns a copy, as takeBytes releases the
// library's buffer. EXPECT is used because ASSERT cannot leave a function that returns a value.
std::vector<char> containerOf(const cv::Mat& image, std::int32_t codec = 'q') {
    const corval_image descriptor = descriptorOf(image);
    void* data = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(corval_encode(paramsOf(codec, 2), &descriptor, &data, &size), CORVAL_OK);
    return takeBytes(data, size);
}

// A caller's buffer of 20 x 10 three-channel pixels with 4 bytes of padding a
// row, all 0xAB.
class CallerBuffer : public ::testing::Test {
protected:
    // Rows are 20 x 3 = 60 bytes plus 4 of padding, a stride of 64. Members are initialised in
    // this order, and both the copy and target need buffer to exist first; buffer must not be
    // resized later, or target.data would dangle.
    std::vector<unsigned char> buffer = std::vector<unsigned char>(64 * 10, 0xAB);
    const std::vector<unsigned char> untouched = buffer;
    corval_image target = imageWith(20, 10, 64, 3, buffer.data());
};

TEST_F(CallerBuffer, OfAnotherGeometryIsRefusedBeforeDecodingAndKeepsItsBytes) {
    struct Mismatch {
        std::int32_t width, height, channels;
    };
    // Width, height and channels are each wrong in turn. The last case, 60 x 10 x 1, has rows of
    // 60 bytes just like 20 x 10 x 3, so a check of byte counts would let it through.
    for (const Mismatch& mismatch : {Mismatch{19, 10, 3}, Mismatch{20, 9, 3}, Mismatch{21, 10, 3},
                                     Mismatch{20, 10, 1}, Mismatch{60, 10, 1}}) {
        const std::vector<char> container =
            containerOf(syntheticImage(mismatch.width, mismatch.height, mismatch.channels));
        corval_result code = 0;
        const auto lines = linesOf([&] {
            code = corval_decode_into(paramsOf('q', 2), container.data(), container.size(), &target);
        });
        EXPECT_EQ(code, CORVAL_DECODE_ERROR);
        const std::string geometry = std::to_string(mismatch.width) + " x " + std::to_string(mismatch.height) +
                                     " x " + std::to_string(mismatch.channels);
        // No Start line comes first, so the mismatch is found before decoding begins.
        EXPECT_EQ(lines, (std::vector<LogLine>{
                             {"decode", "Image descriptor does not match the container: " + geometry + "."}}));
        EXPECT_EQ(buffer, untouched) << geometry;
    }
}

TEST_F(CallerBuffer, OfAnotherBandIsRefusedBeforeDecodingAndKeepsItsBytes) {
    const std::vector<char> container = containerOf(syntheticImage(20, 30, 3));
    struct Band {
        std::int32_t first, end;
        std::vector<LogLine> lines;
    };
    // Rows 5 to 14 are 9 rows, one fewer than target's 10; the message gives the geometry of the
    // band, not of the whole image.
    const std::vector<LogLine> other_rows{{"decode", "Image descriptor does not match the container: 20 x 9 x 3."}};
    // The last two ranges are invalid by themselves: 10 - 0 runs backwards, and 25 - 35 has the 10
    // rows target wants but passes the end at 30.
    for (const Band& band :
         {Band{5, 14, other_rows}, Band{29, 30, {{"decode", "Image descriptor does not match the container: 20 x 1 x 3."}}},
          // a range decodeRows refuses is refused in its words
          Band{10, 0, {{"decode", "Start"}, {"decode", "Rows 10 - 0 are no range of the image's 30 rows."}}},
          Band{25, 35, {{"decode", "Start"}, {"decode", "Rows 25 - 35 are no range of the image's 30 rows."}}}}) {
        corval_result code = 0;
        const auto lines = linesOf([&] {
            code = corval_decode_rows_into(paramsOf('q', 2), container.data(), container.size(), band.first,
                                           band.end, &target);
        });
        EXPECT_EQ(code, CORVAL_DECODE_ERROR);
        EXPECT_EQ(lines, band.lines);
        EXPECT_EQ(buffer, untouched) << band.first << " - " << band.end;
    }
}

TEST_F(CallerBuffer, TakesABandAndLeavesThePaddingAlone) {
    const cv::Mat image = syntheticImage(20, 30, 3);
    const std::vector<char> container = containerOf(image);
    ASSERT_EQ(corval_decode_rows_into(paramsOf('q', 2), container.data(), container.size(), 15, 25, &target),
              CORVAL_OK);
    // A Mat header over the caller's buffer with its stride of 64; no pixels are copied.
    const cv::Mat rows(10, 20, CV_8UC3, buffer.data(), 64);
    EXPECT_TRUE(sameImage(rows, image.rowRange(15, 25)));
    // Bytes 60 to 63 of each row lie past the pixels and must keep the 0xAB from the fixture.
    for (int row = 0; row < 10; ++row)
        for (int pad = 60; pad < 64; ++pad)
            EXPECT_EQ(buffer[static_cast<std::size_t>(row * 64 + pad)], 0xAB);
}

TEST_F(CallerBuffer, KeepsItsBytesWhenAShardFailsToDecode) {
    // Geometry matches target here, so the call gets past that check and fails while decoding;
    // even then no row may have reached the buffer.
    std::vector<char> container = containerOf(syntheticImage(20, 10, 3), 'p');
    container[container.size() - 40] ^= 0x55;  // inside the PNG's data, past its header
    EXPECT_EQ(corval_decode_into(paramsOf('q', 2), container.data(), container.size(), &target),
              CORVAL_DECODE_ERROR);
    EXPECT_EQ(buffer, untouched);
}

TEST_F(CallerBuffer, TakesTheRowsAndLeavesThePaddingAlone) {
    const cv::Mat image = syntheticImage(20, 10, 3);
    const std::vector<char> container = containerOf(image);
    ASSERT_EQ(corval_decode_into(paramsOf('q', 2), container.data(), container.size(), &target), CORVAL_OK);
    const cv::Mat rows(10, 20, CV_8UC3, buffer.data(), 64);
    EXPECT_TRUE(sameImage(rows, image));
    for (int row = 0; row < 10; ++row)
        for (int pad = 60; pad < 64; ++pad)
            EXPECT_EQ(buffer[static_cast<std::size_t>(row * 64 + pad)], 0xAB);
}

TEST(ContainerInfo, TellsTheGeometryOfWhatDecodeTakesOnly) {
    const std::vector<char> container = containerOf(syntheticImage(31, 17, 1));
    // Starts as a 1 x 1 image with data set, so an unfilled width, height, stride or data would be
    // noticed.
    corval_image info = imageWith(1, 1, 1, 1);
    ASSERT_EQ(corval_container_info(container.data(), container.size(), &info), CORVAL_OK);
    EXPECT_EQ(info.data, nullptr);
    EXPECT_EQ(info.width, 31);
    EXPECT_EQ(info.height, 17);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.stride, 31u);

    std::vector<char> unknown_codec = container;
    unknown_codec[1] = 'z';
    const std::vector<char> truncated(container.begin(), container.end() - 1);
    // An unknown codec letter, a container missing its last byte and a two-byte stub get no
    // description, and the caller's descriptor stays as it was.
    for (const std::vector<char>& bytes : {unknown_codec, truncated, std::vector<char>{'c', 'q'}}) {
        corval_image kept = imageWith(5, 6, 15, 3);
        EXPECT_EQ(corval_container_info(bytes.data(), bytes.size(), &kept), CORVAL_DECODE_ERROR);
        EXPECT_EQ(kept.width, 5);
    }
    corval_image none{};
    // A null pointer is refused even when the size claims 100 bytes.
    EXPECT_EQ(corval_container_info(nullptr, 100, &none), CORVAL_DECODE_ERROR);
}

// corval_free gets the pointer by value, so data still holds the released address at the second
// call; pixels is a static array that the library did not allocate.
TEST(Free, IgnoresNullAndPointersItDidNotHandOut) {
    void* data = nullptr;
    std::uint64_t size = 0;
    const corval_image image = imageWith(8, 8, 24, 3);
    ASSERT_EQ(corval_encode(paramsOf('q', 1), &image, &data, &size), CORVAL_OK);
    corval_free(data);
    corval_free(data);  // a second release is ignored
    corval_free(nullptr);
    corval_free(pixels);
}

// Two threads encode at once, each on its own kept facade, and each
// releases what the other was handed.
TEST(Free, TakesBackWhatAnotherThreadWasHanded) {
    const cv::Mat image = syntheticImage(32, 24, 3);
    const corval_image descriptor = descriptorOf(image);
    // One list per thread, so neither needs a lock; the lists are read after both joins.
    std::vector<void*> handed[2];
    auto encodeMany = [&](int side) {
        for (int i = 0; i < 20; ++i) {
            void* data = nullptr;
            std::uint64_t size = 0;
            // A failed encode is just not recorded; the count of 40 below reveals it.
            if (corval_encode(paramsOf(side == 0 ? 'q' : 'p', 1), &descriptor, &data, &size) == CORVAL_OK)
                handed[side].push_back(data);
        }
    };
    std::thread first(encodeMany, 0);
    std::thread second(encodeMany, 1);
    first.join();
    second.join();
    ASSERT_EQ(handed[0].size() + handed[1].size(), 40u);
    // The lists are crossed: this thread releases what the second one was handed, so a release
    // cannot depend on running in the thread that encoded.
    std::thread releaseFirst([&] { for (void* data : handed[1]) corval_free(data); });
    std::thread releaseSecond([&] { for (void* data : handed[0]) corval_free(data); });
    releaseFirst.join();
    releaseSecond.join();
}

TEST(Texts, AreTheCppOnesAndTheVersionIsNumbers) {
    for (const corval_result code : {0, -1, -2, -3, -4, -5, -6, -9, 7})
        EXPECT_STREQ(corval_result_text(code), toString(static_cast<CorvalCodecs::ErrorCode>(code)));
    int major = -1, minor = -1, patch = -1;
    char after = 0;
    // The trailing %c catches anything after the third number: "1.2.3" gives 3 conversions,
    // "1.2.3b" gives 4 and "1.2" gives 2.
    EXPECT_EQ(std::sscanf(corval_version(), "%d.%d.%d%c", &major, &minor, &patch, &after), 3) << corval_version();
}

} // namespace
