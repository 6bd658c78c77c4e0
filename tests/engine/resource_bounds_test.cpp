// What a container may make decode allocate: nothing until every payload is
// at least as long as the shortest payload that could hold the band of rows
// the container gives it, which the header alone tells. A container whose
// payloads are too short is refused before the image it claims is allocated;
// whatever is found inside a payload is that shard's failure in the loop.
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "codecs/CodecRegistry.h"
#include "common/ByteReader.h"
#include "container/ContainerHeader.h"
#include "qoi/QoiTestSupport.h"
#include "support/LogCapture.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::kEngineCodecs;
using corval::test::letterName;
using corval::test::LogCapture;
using corval::test::ownedCopy;
using corval::test::syntheticImage;

std::string forgedShardMessage(int shard) {
    return "Shard " + std::to_string(shard) + " does not hold the rows the header gives it.";
}

// A container taken apart into its header and payloads, to be damaged and joined again.
struct SplitContainer {
    ContainerHeader header;
    std::vector<std::vector<char>> payloads;

    explicit SplitContainer(const CorvalBytes& container) {
        const char* cursor = container.data.get();
        EXPECT_TRUE(header.parse(cursor, container.size));
        for (const std::uint64_t size : header.sizes) {
            payloads.emplace_back(cursor, cursor + size);
            cursor += size;
        }
    }

    CorvalBytes joined() {
        header.sizes.clear();
        for (const auto& payload : payloads)
            header.sizes.push_back(payload.size());
        std::vector<char> bytes(header.byte_size());
        char* out = bytes.data();
        header.serialize(out);
        for (const auto& payload : payloads)
            bytes.insert(bytes.end(), payload.begin(), payload.end());
        return ownedCopy(bytes);
    }
};

// Expects decode to refuse the container for the given shard, leaving the
// caller's image as it was: the refusal came before anything was allocated.
void expectForgedShardRefused(const CorvalBytes& container, int shard) {
    cv::Mat image(2, 2, CV_8UC1, cv::Scalar(9));
    const LogCapture log;
    EXPECT_EQ(CorvalCodecs({'q', 3}).decode(image, container), CorvalCodecs::DecodeError);
    EXPECT_EQ(log.messages("decode"), (std::vector<std::string>{"Start", forgedShardMessage(shard)}));
    EXPECT_EQ(image.rows, 2);
    EXPECT_EQ(image.at<std::uint8_t>(1, 1), 9);
}

// Expects the container past every check of its own bytes and refused by its
// codec inside the shard loop: the image's lines, then "Decode error.", and
// the image released. One thread, so that the codec's standard output can be
// captured.
void expectRefusedInTheShardLoop(const CorvalBytes& container, const std::string& stdout_line = "") {
    cv::Mat image(2, 2, CV_8UC1, cv::Scalar(9));
    const LogCapture log;
    std::vector<std::string> printed;
    {
        const corval::test::CoutCapture out;
        EXPECT_EQ(CorvalCodecs({'q', 1}).decode(image, container), CorvalCodecs::DecodeError);
        printed = out.lines();
    }
    const std::vector<std::string> lines = log.messages("decode");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].starts_with("Image size: ")) << lines[1];
    EXPECT_EQ(lines[2], "Codec: q");
    EXPECT_EQ(lines[3], "Decode error.");
    EXPECT_TRUE(image.empty());
    if (!stdout_line.empty()) {
        EXPECT_EQ(printed, std::vector<std::string>{stdout_line});
    }
}

ContainerHeader oneShardHeader(std::int32_t letter, std::int32_t side, std::int32_t channels,
                               std::uint64_t payload_size) {
    ContainerHeader header;
    header.magic[1] = static_cast<char>(letter);
    header.cols = side;
    header.rows = side;
    header.channels = channels;
    header.shards = 1;
    header.sizes = {payload_size};
    header.starts = {0};
    return header;
}

CorvalBytes containerOf(const ContainerHeader& header, const std::vector<char>& payload) {
    std::vector<char> bytes(header.byte_size());
    char* out = bytes.data();
    header.serialize(out);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return ownedCopy(bytes);
}

template <class T>
void appendBigEndian(std::vector<char>& bytes, T value) {
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
}

template <class T>
void appendLittleEndian(std::vector<char>& bytes, T value) {
    char buffer[sizeof(T)];
    char* out = buffer;
    corval::writeLittleEndian(out, value);
    bytes.insert(bytes.end(), buffer, out);
}

// The signature and IHDR of a PNG file of the given layout, nothing more.
std::vector<char> pngHeader(std::uint32_t cols, std::uint32_t rows, std::uint8_t depth,
                            std::uint8_t colour_type) {
    std::vector<char> bytes = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    appendBigEndian(bytes, std::uint32_t{13});
    bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
    appendBigEndian(bytes, cols);
    appendBigEndian(bytes, rows);
    bytes.insert(bytes.end(), {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0});
    appendBigEndian(bytes, std::uint32_t{0});  // CRC
    return bytes;
}

// The file and info headers of a BMP file of the given layout, and room for a
// palette where the pixels are indices, up to where the pixels would begin.
std::vector<char> bmpHeader(std::uint32_t cols, std::uint32_t rows, std::uint16_t bits,
                            std::uint32_t compression) {
    const std::uint32_t offset = bits <= 8 ? 54 + 4 * (1u << bits) : 54;
    std::vector<char> bytes = {'B', 'M'};
    for (const std::uint32_t field :
         {std::uint32_t{0}, std::uint32_t{0}, offset, std::uint32_t{40}, cols, rows})
        appendLittleEndian(bytes, field);
    appendLittleEndian(bytes, std::uint16_t{1});
    appendLittleEndian(bytes, bits);
    appendLittleEndian(bytes, compression);
    for (int field = 0; field < 5; ++field)
        appendLittleEndian(bytes, std::uint32_t{0});
    bytes.resize(offset, '\0');
    return bytes;
}

// Just the header of each codec's payload, declaring a side × side image:
// everything an attacker needs to make the claim look consistent.
std::vector<char> headerOnlyPayload(std::int32_t letter, std::int32_t side, std::int32_t channels) {
    const auto width = static_cast<std::uint32_t>(side);
    if (letter == 'p')
        return pngHeader(width, width, 8, channels == 3 ? 2 : 0);
    if (letter == 'b')
        return bmpHeader(width, width, static_cast<std::uint16_t>(8 * channels), 0);
    std::vector<char> bytes = {'q', 'o', 'i', 'f'};
    appendBigEndian(bytes, width);
    appendBigEndian(bytes, channels == 3 ? width : (width + 2) / 3);
    bytes.insert(bytes.end(), {3, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    appendLittleEndian(bytes, side);
    appendLittleEndian(bytes, side);
    appendLittleEndian(bytes, CV_8UC(channels));
    return bytes;
}

class ClaimOfAHugeImage : public ::testing::TestWithParam<std::int32_t> {};

// 40 bytes claiming 2,000,000,000 × 2,000,000,000 pixels.
TEST_P(ClaimOfAHugeImage, FortyBytesAreRefusedBeforeAnythingIsAllocated) {
    for (const std::int32_t channels : {1, 3}) {
        const CorvalBytes container =
            containerOf(oneShardHeader(GetParam(), 2'000'000'000, channels, 3), {'a', 'b', 'c'});
        ASSERT_EQ(container.size, 40u);
        expectForgedShardRefused(container, 0);
    }
}

TEST_P(ClaimOfAHugeImage, AFileOfFortyBytesIsRefusedByRead) {
    const CorvalBytes container = containerOf(oneShardHeader(GetParam(), 2'000'000'000, 3, 3), {'a', 'b', 'c'});
    const std::string path = "huge." + letterName(GetParam()) + "rvl";
    std::ofstream(path, std::ios::binary).write(container.data.get(), static_cast<std::streamsize>(container.size));
    cv::Mat image;
    EXPECT_EQ(CorvalCodecs({'q', 2}).read(path.c_str(), image), CorvalCodecs::DecodeError);
    EXPECT_TRUE(image.empty());
}

// The payload's header agrees with the claim; its length cannot hold it.
TEST_P(ClaimOfAHugeImage, APayloadHeaderThatAgreesIsNotEnough) {
    for (const std::int32_t channels : {1, 3})
        for (const std::int32_t side : {2'000'000'000, 1'000'000, 20'000}) {
            const std::vector<char> payload = headerOnlyPayload(GetParam(), side, channels);
            expectForgedShardRefused(containerOf(oneShardHeader(GetParam(), side, channels, payload.size()), payload), 0);
        }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ClaimOfAHugeImage, ::testing::ValuesIn(kEngineCodecs),
                         [](const auto& info) { return letterName(info.param); });

// A payload file of one layout: PNG bit depth and colour type, or BMP bits a
// pixel and compression.
struct Layout {
    const char* name;
    std::int32_t letter;
    std::uint16_t bits;
    std::uint8_t kind;  // PNG colour type, BMP compression
};

std::vector<char> headerOfLayout(const Layout& layout, std::uint32_t cols, std::uint32_t rows) {
    return layout.letter == 'p'
               ? pngHeader(cols, rows, static_cast<std::uint8_t>(layout.bits), layout.kind)
               : bmpHeader(cols, rows, layout.bits, layout.kind);
}

class ForeignLayout : public ::testing::TestWithParam<Layout> {};

// Fewer bits a pixel let a short file fill a large band (a 1-bit PNG of a
// few kilobytes decodes to gigabytes of colour); the others are layouts the
// encoder never writes. Each is its shard's failure for either band, however
// long, before OpenCV sees it.
TEST_P(ForeignLayout, IsRefusedForEitherBandByItsCodec) {
    const Layout& layout = GetParam();
    constexpr std::int32_t kSide = 40;
    std::vector<char> payload = headerOfLayout(layout, kSide, kSide);
    payload.resize(payload.size() + 4 * kSide * kSide * 4,
                   '\0');  // room for any band of any layout
    for (const std::int32_t channels : {1, 3}) {
        SCOPED_TRACE(channels);
        expectRefusedInTheShardLoop(
            containerOf(oneShardHeader(layout.letter, kSide, channels, payload.size()), payload));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignLayout,
    ::testing::Values(Layout{"PngGray1", 'p', 1, 0}, Layout{"PngGray2", 'p', 2, 0},
                      Layout{"PngGray4", 'p', 4, 0}, Layout{"PngPalette1", 'p', 1, 3},
                      Layout{"PngPalette2", 'p', 2, 3}, Layout{"PngPalette4", 'p', 4, 3},
                      Layout{"PngPalette8", 'p', 8, 3}, Layout{"PngGrayAlpha8", 'p', 8, 4},
                      Layout{"PngGrayAlpha16", 'p', 16, 4}, Layout{"PngRgba8", 'p', 8, 6},
                      Layout{"PngRgba16", 'p', 16, 6}, Layout{"Bmp1", 'b', 1, 0},
                      Layout{"Bmp2", 'b', 2, 0}, Layout{"Bmp4", 'b', 4, 0},
                      Layout{"Bmp16", 'b', 16, 0}, Layout{"Bmp32", 'b', 32, 0},
                      Layout{"Bmp16BitFields", 'b', 16, 3}, Layout{"Bmp32BitFields", 'b', 32, 3},
                      Layout{"Bmp24BitFields", 'b', 24, 3}, Layout{"Bmp8RunLength", 'b', 8, 1},
                      Layout{"Bmp4RunLength", 'b', 4, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The README's bound: a band holds fewer raw bytes than 3096 times its
// shortest PNG payload, 186 times its shortest QOI payload and no more than
// three times its shortest BMP payload (PNG and BMP: a gray file of a colour
// band), for bands of every size.
struct Bound {
    const char* name;
    std::int32_t letter;
    std::uint64_t raw_bytes_per_payload_byte;
};

class DocumentedBound : public ::testing::TestWithParam<Bound> {};

TEST_P(DocumentedBound, HoldsForTheShortestPayloadOfEveryBand) {
    const Bound& bound = GetParam();
    const CodecPointer codec = createCodec(bound.letter);
    const std::pair<std::int32_t, std::int32_t> sides[] = {{1, 1},
                                                           {7, 5},
                                                           {4000, 3000},
                                                           {1'000'000, 1},
                                                           {1, 1'000'000},
                                                           {65535, 65535},
                                                           {2'000'000'000, 2'000'000'000}};
    for (const auto& [cols, rows] : sides)
        for (const std::int32_t channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << cols << " x " << rows << " x " << channels);
            const std::uint64_t shortest = codec->leastPayloadSize({rows, cols, channels});
            const std::uint64_t raw_bytes = std::uint64_t(cols) * std::uint64_t(rows) * std::uint64_t(channels);
            EXPECT_LE(raw_bytes, bound.raw_bytes_per_payload_byte * shortest);
        }
}

// The bound refuses nothing the encoder writes: flat bands, which compress
// best, of every shape still make payloads at least that long.
TEST_P(DocumentedBound, RefusesNoPayloadTheEncoderWrites) {
    const CodecPointer codec = createCodec(GetParam().letter);
    const std::pair<std::int32_t, std::int32_t> sides[] = {{1, 1}, {7, 5}, {1, 1000}, {4000, 3}, {640, 480}};
    for (const auto& [cols, rows] : sides)
        for (const std::int32_t channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << cols << " x " << rows << " x " << channels);
            const cv::Mat flat(rows, cols, CV_8UC(channels), cv::Scalar::all(77));
            CorvalBytes payload;
            ASSERT_TRUE(codec->encode(flat, payload));
            EXPECT_GE(payload.size, codec->leastPayloadSize(bandGeometryOf(flat)));
        }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DocumentedBound,
                         ::testing::Values(Bound{"Png", 'p', 3 * 1032}, Bound{"Bmp", 'b', 3}, Bound{"Qoi", 'q', 186}),
                         [](const auto& info) { return std::string(info.param.name); });

void putBigEndian32(std::vector<char>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

void putLittleEndian32(std::vector<char>& bytes, std::size_t offset, std::int32_t value) {
    char* out = bytes.data() + offset;
    corval::writeLittleEndian(out, value);
}

// Damages the payload of one shard of a 600 × 200 image.
struct PayloadForgery {
    const char* name;
    std::int32_t codec;
    std::function<void(std::vector<char>&)> damage;
    // Too short for its band, which the header alone tells; otherwise the
    // codec finds the damage inside the payload, in the shard loop.
    bool too_short = false;
    std::string stdout_line = "";  // what the codec prints, where it prints
};

class ForgedPayload : public ::testing::TestWithParam<PayloadForgery> {};

TEST_P(ForgedPayload, IsRefusedWhereItIsFound) {
    const PayloadForgery& forgery = GetParam();
    for (const int channels : {1, 3}) {
        CorvalBytes container;
        ASSERT_EQ(CorvalCodecs({forgery.codec, 2}).encode(syntheticImage(600, 200, channels), container),
                  CorvalCodecs::Ok);
        SplitContainer split(container);
        ASSERT_EQ(split.payloads.size(), 2u);
        forgery.damage(split.payloads[1]);
        SCOPED_TRACE(channels);
        if (forgery.too_short) {
            expectForgedShardRefused(split.joined(), 1);
        } else {
            expectRefusedInTheShardLoop(split.joined(), forgery.stdout_line);
        }
    }
}

// Keeps the first bytes and the last bytes of a payload, dropping its middle.
std::function<void(std::vector<char>&)> keepEnds(std::size_t head, std::size_t tail) {
    return [head, tail](std::vector<char>& payload) {
        payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(head),
                      payload.end() - static_cast<std::ptrdiff_t>(tail));
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForgedPayload,
    ::testing::Values(
        PayloadForgery{"PngWidth", 'p', [](auto& p) { putBigEndian32(p, 16, 601); }},
        PayloadForgery{"PngHeight", 'p', [](auto& p) { putBigEndian32(p, 20, 99); }},
        PayloadForgery{"PngWithoutHeader", 'p', [](auto& p) { p.resize(8); }, true},
        PayloadForgery{"PngCutBelowItsRows", 'p', [](auto& p) { p.resize(33); }, true},
        PayloadForgery{"BmpWidth", 'b', [](auto& p) { putLittleEndian32(p, 18, 601); }},
        PayloadForgery{"BmpHeight", 'b', [](auto& p) { putLittleEndian32(p, 22, 101); }},
        PayloadForgery{"BmpRunLengthCompressed", 'b', [](auto& p) { putLittleEndian32(p, 30, 1); }},
        PayloadForgery{"BmpCutBelowItsRows", 'b', [](auto& p) { p.pop_back(); }},
        PayloadForgery{"BmpCutBelowItsPixels", 'b', [](auto& p) { p.resize(p.size() / 4); }, true},
        PayloadForgery{"QoiTrailerCols", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 12, 601); }},
        PayloadForgery{"QoiTrailerColsZero", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 12, 0); }, false,
                       "Invalid image header."},
        PayloadForgery{"QoiTrailerRows", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 8, 1); }},
        PayloadForgery{"QoiTrailerRowsNegative", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 8, -5); }, false,
                       "Invalid image header."},
        PayloadForgery{"QoiTrailerType", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 4, CV_8UC4); }, false,
                       "Invalid image header."},
        PayloadForgery{"QoiStreamWidth", 'q', [](auto& p) { putBigEndian32(p, 4, 300); }},
        PayloadForgery{"QoiStreamHeight", 'q', [](auto& p) { putBigEndian32(p, 8, 200); }},
        PayloadForgery{"QoiFourChannelStream", 'q', [](auto& p) { p[12] = 4; }},
        PayloadForgery{"QoiWithoutMagic", 'q', [](auto& p) { p[0] = 'Q'; }, false, "Invalid image header."},
        PayloadForgery{"QoiCutBelowItsRows", 'q', keepEnds(14, 12), true}),
    [](const auto& info) { return std::string(info.param.name); });

// BMP stores rows bottom-up unless its height is negative; either way the
// payload declares its band.
TEST(DeclaredBand, TopDownBmpStillDecodes) {
    const cv::Mat image = syntheticImage(30, 12, 3);
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({'b', 1}).encode(image, container), CorvalCodecs::Ok);
    SplitContainer split(container);
    std::vector<char>& payload = split.payloads[0];
    std::uint32_t offset = 0;
    corval::ByteReader(payload.data() + 10, 4).readLittleEndian(offset);
    const std::size_t stride = (30 * 3 + 3) / 4 * 4;
    std::vector<char> flipped(payload.begin(), payload.begin() + offset);
    for (int row = 11; row >= 0; --row)
        flipped.insert(flipped.end(), payload.begin() + offset + row * stride,
                       payload.begin() + offset + (row + 1) * stride);
    putLittleEndian32(flipped, 22, -12);
    payload = flipped;
    cv::Mat restored;
    ASSERT_EQ(CorvalCodecs({'b', 1}).decode(restored, split.joined()), CorvalCodecs::Ok);
    EXPECT_TRUE(corval::test::sameImage(restored, image));
}

} // namespace
