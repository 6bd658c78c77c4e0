/*
 * Drives encode and decode into their refusals and checks the returned error, the closing log
 * lines and what became of the caller's output. Two tables feed one parameterised test each: one
 * gives encode a letter, thread count and image it must turn down, the other damages a good
 * two-shard container before decode gets it. Each LogCapture is set up before the call under test,
 * because the assertions read back what that call logged. The last test rebuilds a container by
 * hand, consistent in itself but with no payload for its first shard.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "common/ByteReader.h"
#include "container/ContainerHeader.h"
#include "support/LogCapture.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::LogCapture;
using corval::test::ownedCopy;
using corval::test::syntheticImage;

// One refused encode. The image is a factory, so the large ones are built when their test runs and
// not while the table is put together.
struct EncodeFailure {
    const char* name;
    // Wider than the one character a container stores, so that 'p' + 256 = 368 can show the whole
    // number being compared: its low byte is a valid letter, yet it is refused and logged as p.
    std::int32_t codec;
    std::int32_t threads;
    std::function<cv::Mat()> image;
    // Matched against the end of the log only, so lines between "Start" and these do not fail a
    // row.
    std::vector<std::string> last_messages;
};

class EncodeRefusal : public ::testing::TestWithParam<EncodeFailure> {};

TEST_P(EncodeRefusal, LogsItsReasonAndLeavesTheBufferAlone) {
    const EncodeFailure& failure = GetParam();
    const cv::Mat image = failure.image();
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    // The copy shares the array, so equal pointers after the call show that encode did not replace
    // the caller's buffer.
    CorvalBytes bytes = before;
    const LogCapture log;
    EXPECT_EQ(CorvalCodecs({failure.codec, failure.threads}).encode(image, bytes), CorvalCodecs::EncodeError);
    EXPECT_EQ(bytes.data, before.data);
    EXPECT_EQ(bytes.size, 3u);
    const auto messages = log.messages("encode");
    // Keeps the subtraction below from reaching before the first message. Each row expects at
    // least one line, so front() has something to read as well.
    ASSERT_GE(messages.size(), failure.last_messages.size());
    EXPECT_EQ(messages.front(), "Start");
    const std::vector<std::string> tail(messages.end() - static_cast<std::ptrdiff_t>(failure.last_messages.size()),
                                        messages.end());
    EXPECT_EQ(tail, failure.last_messages);
    // A successful encode closes with these two lines; either one here would mean that a refused
    // call had gone on to its summary.
    for (const std::string& message : messages)
        EXPECT_FALSE(message.starts_with("Total size") || message.starts_with("End.")) << message;
}

cv::Mat threeDimensional() {
    // With more than two dimensions cv::Mat sets rows and cols to -1, so neither can serve as a
    // size.
    const int sizes[] = {4, 5, 6};
    return cv::Mat(3, sizes, CV_8UC1, cv::Scalar(0));
}

// The rows also pin the order of the checks: 'B' with an empty image is refused for its letter, so
// the codec comes first. 1500 threads get 3000 rows, two each, to ask for more shards than a
// container holds. Nine four-channel rows on three threads make three shards, hence three error
// lines.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeRefusal,
    ::testing::Values(
        EncodeFailure{"UnknownCodec", 'x', 2, [] { return syntheticImage(8, 8, 3); },
                      {"Unsupported codec type.x"}},
        EncodeFailure{"UnknownCodecBeatsEmptyImage", 'B', 2, [] { return cv::Mat(); },
                      {"Unsupported codec type.B"}},
        EncodeFailure{"CodecWithHighBitsSet", 'p' + 256, 2, [] { return syntheticImage(8, 8, 3); },
                      {"Unsupported codec type.p"}},
        // A letter that is no printable character is logged as an escape.
        EncodeFailure{"LineFeedCodec", '\n', 2, [] { return syntheticImage(8, 8, 3); },
                      {"Unsupported codec type.\\x0a"}},
        EncodeFailure{"NulCodec", 0, 2, [] { return syntheticImage(8, 8, 3); },
                      {"Unsupported codec type.\\x00"}},
        EncodeFailure{"DeleteCodec", 0x7F, 2, [] { return syntheticImage(8, 8, 3); },
                      {"Unsupported codec type.\\x7f"}},
        EncodeFailure{"EmptyImage", 'p', 2, [] { return cv::Mat(); }, {"Empty image."}},
        EncodeFailure{"NotTwoDimensional", 'b', 2, threeDimensional, {"Image is not two-dimensional."}},
        EncodeFailure{"MoreShardsThanAContainerHolds", 'b', 1500, [] { return syntheticImage(4, 3000, 3); },
                      {"Too many shards for one container; use fewer threads."}},
        // A row wider than the codec reads back cannot be cut: refused on any team.
        EncodeFailure{"RowWiderThanPngReads", 'p', 1, [] { return cv::Mat(1, 1'000'001, CV_8UC1, cv::Scalar(0)); },
                      {"Image width 1000001 exceeds the codec's largest side of 1000000 pixels; "
                       "use another codec or a narrower image."}},
        EncodeFailure{"RowWiderThanBmpReads", 'b', 2, [] { return cv::Mat(2, (1 << 20) + 1, CV_8UC3, cv::Scalar::all(0)); },
                      {"Image width 1048577 exceeds the codec's largest side of 1048576 pixels; "
                       "use another codec or a narrower image."}},
        // Every shard fails on its own: one line each.
        EncodeFailure{"FourChannelShards", 'p', 3, [] { return cv::Mat(9, 4, CV_8UC4, cv::Scalar::all(7)); },
                      {"Encode error.", "Encode error.", "Encode error."}},
        EncodeFailure{"SixteenBitShards", 'b', 2, [] { return cv::Mat(6, 4, CV_16UC3, cv::Scalar::all(7)); },
                      {"Encode error.", "Encode error."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid two-shard container of a 20 x 10 colour image, to damage.
std::vector<char> validContainer() {
    CorvalBytes container;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_EQ(CorvalCodecs({'p', 2}).encode(syntheticImage(20, 10, 3), container), CorvalCodecs::Ok);
    return bytesOf(container);
}

// Overwrites four bytes in place; offset + 4 must not pass the end of the vector.
void writeInt32At(std::vector<char>& bytes, std::size_t offset, std::int32_t value) {
    // writeLittleEndian moves the pointer it is given past the bytes it wrote, so it needs a
    // variable to move.
    char* cursor = bytes.data() + offset;
    corval::writeLittleEndian(cursor, value);
}

// Byte offsets of the header's 32-bit fields. kFirstStart holds for two shards only: the shard
// count ends at 17 + 4 = 21 and two 8-byte sizes follow, 21 + 16 = 37. Another shard count would
// move it.
constexpr std::size_t kCols = 5, kRows = 9, kChannels = 13, kShards = 17, kFirstStart = 37;

struct DecodeFailure {
    const char* name;
    // Takes the vector itself, so a row can change its length as well as its bytes.
    std::function<void(std::vector<char>&)> damage;
    std::vector<std::string> last_messages;
};

class DecodeRefusal : public ::testing::TestWithParam<DecodeFailure> {};

TEST_P(DecodeRefusal, IsReportedWithoutACrash) {
    const DecodeFailure& failure = GetParam();
    std::vector<char> bytes = validContainer();
    failure.damage(bytes);
    const CorvalBytes container = ownedCopy(bytes);
    // A recognisable image of fives: an early refusal must leave it as it is, a failure in the
    // shard loop must empty it.
    cv::Mat image(3, 3, CV_8UC1, cv::Scalar(5));
    const LogCapture log;
    EXPECT_EQ(CorvalCodecs({'p', 3}).decode(image, container), CorvalCodecs::DecodeError);
    const auto messages = log.messages("decode");
    ASSERT_GE(messages.size(), failure.last_messages.size());
    const std::vector<std::string> tail(messages.end() - static_cast<std::ptrdiff_t>(failure.last_messages.size()),
                                        messages.end());
    EXPECT_EQ(tail, failure.last_messages);
    // The expected last line tells how far decode got, and so which state the caller's image must
    // be in. A new row with another message is held to the untouched image and a two-line log.
    if (failure.last_messages.back() == "Decode error.") {
        EXPECT_TRUE(image.empty());  // a shard failed after the image was made
    } else {
        EXPECT_EQ(image.rows, 3);  // refused before anything was allocated
        EXPECT_EQ(image.at<std::uint8_t>(2, 2), 5);
        // "Start" and the reason: the line with the image size comes only once the container has
        // been accepted.
        EXPECT_EQ(messages.size(), 2u);
    }
}

const std::vector<std::string> kInvalidHeader = {"Invalid image header."};
const std::vector<std::string> kFirstShardForged = {"Shard 0 does not hold the rows the header gives it."};

// Byte 1 is the codec letter. '\xF0' is negative where char is signed and must still be logged as
// two hex digits. The width of 21 instead of 20 is small enough to pass the check on payload
// lengths, so the codec is the one to notice it.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRefusal,
    ::testing::Values(
        DecodeFailure{"Empty", [](auto& b) { b.clear(); }, kInvalidHeader},
        DecodeFailure{"ShorterThanTheFixedFields", [](auto& b) { b.resize(20); }, kInvalidHeader},
        DecodeFailure{"PayloadCutShort", [](auto& b) { b.pop_back(); }, kInvalidHeader},
        DecodeFailure{"ZeroCols", [](auto& b) { writeInt32At(b, kCols, 0); }, kInvalidHeader},
        DecodeFailure{"NegativeRows", [](auto& b) { writeInt32At(b, kRows, -10); }, kInvalidHeader},
        DecodeFailure{"ZeroChannels", [](auto& b) { writeInt32At(b, kChannels, 0); }, kInvalidHeader},
        DecodeFailure{"TwoChannels", [](auto& b) { writeInt32At(b, kChannels, 2); }, kInvalidHeader},
        DecodeFailure{"FourChannels", [](auto& b) { writeInt32At(b, kChannels, 4); }, kInvalidHeader},
        DecodeFailure{"ZeroShards", [](auto& b) { writeInt32At(b, kShards, 0); }, kInvalidHeader},
        DecodeFailure{"ShardCountPastTheLimit", [](auto& b) { writeInt32At(b, kShards, 1001); }, kInvalidHeader},
        DecodeFailure{"FirstStartNotZero", [](auto& b) { writeInt32At(b, kFirstStart, 1); }, kInvalidHeader},
        // Far more pixels than the payloads declare: refused before a 40 GB
        // image is allocated.
        DecodeFailure{"GeometryBeyondThePayloads",
                      [](auto& b) {
                          // 200000 x 70000 pixels of three channels are 42,000,000,000 bytes,
                          // against payloads made for 20 x 10 pixels.
                          writeInt32At(b, kCols, 200000);
                          writeInt32At(b, kRows, 70000);
                      },
                      kFirstShardForged},
        DecodeFailure{"LargestGeometry",
                      [](auto& b) {
                          // Both sides at the 32-bit maximum: with three channels that is about
                          // 1.38e19 bytes, too many for a signed 64-bit integer but still within
                          // an unsigned one.
                          writeInt32At(b, kCols, 2147483647);
                          writeInt32At(b, kRows, 2147483647);
                      },
                      kFirstShardForged},
        DecodeFailure{"UnknownCodecLetter", [](auto& b) { b[1] = 'z'; }, {"Unsupported codec type.z"}},
        DecodeFailure{"NegativeCodecByte", [](auto& b) { b[1] = '\xF0'; }, {"Unsupported codec type.\\xf0"}},
        DecodeFailure{"LineFeedCodecByte", [](auto& b) { b[1] = '\n'; }, {"Unsupported codec type.\\x0a"}},
        DecodeFailure{"NulCodecByte", [](auto& b) { b[1] = '\0'; }, {"Unsupported codec type.\\x00"}},
        DecodeFailure{"PrintableUnknownByte", [](auto& b) { b[1] = '~'; }, {"Unsupported codec type.~"}},
        // Payloads that declare other rows than the header gives them: their
        // codec finds out in the shard loop.
        DecodeFailure{"ShardsClaimOtherRows", [](auto& b) { writeInt32At(b, kFirstStart + 4, 3); },
                      {"Decode error."}},
        DecodeFailure{"ImageWiderThanItsPayloads", [](auto& b) { writeInt32At(b, kCols, 21); },
                      {"Decode error."}},
        DecodeFailure{"CorruptSecondPayload", [](auto& b) { std::fill(b.end() - 40, b.end(), '\x11'); },
                      {"Decode error."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The per-shard views never reach past their own payload: a container whose
// first payload is empty is refused before any shard is decoded.
TEST(DecodeRefusalDetail, EmptyPayloadIsRefusedBeforeDecoding) {
    const std::vector<char> valid = validContainer();
    ContainerHeader header;
    const char* cursor = valid.data();
    // parse moves cursor to the first payload byte, which the splice below counts from.
    ASSERT_TRUE(header.parse(cursor, valid.size()));
    const std::uint64_t dropped = header.sizes[0];
    header.sizes[0] = 0;
    // The shard count is unchanged, so the header keeps its length although one size is now zero.
    std::vector<char> bytes(header.byte_size());
    char* out = bytes.data();
    header.serialize(out);
    // Skips the first payload and copies the rest, so sizes and bytes agree again and the header
    // still parses. Only the empty payload is left to be refused.
    bytes.insert(bytes.end(), cursor + dropped, valid.data() + valid.size());
    const LogCapture log;
    cv::Mat image;
    EXPECT_EQ(CorvalCodecs({'p', 2}).decode(image, ownedCopy(bytes)), CorvalCodecs::DecodeError);
    EXPECT_EQ(log.messages("decode"), (std::vector<std::string>{"Start", kFirstShardForged[0]}));
    EXPECT_TRUE(image.empty());
}

} // namespace
