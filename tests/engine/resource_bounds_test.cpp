// What a container may make decode allocate: nothing until every payload
// declares, in its own header, exactly the band of rows the container gives
// it, and is long enough to hold that band. A forged container is refused
// before the image it claims is allocated.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "common/ByteReader.h"
#include "facade/ContainerHeader.h"
#include "support/LogCapture.h"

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

// Just the header of each codec's payload, declaring a side × side image:
// everything an attacker needs to make the claim look consistent.
std::vector<char> headerOnlyPayload(std::int32_t letter, std::int32_t side, std::int32_t channels) {
    std::vector<char> bytes;
    const auto width = static_cast<std::uint32_t>(side);
    if (letter == 'p') {
        bytes = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
        appendBigEndian(bytes, std::uint32_t{13});
        bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
        appendBigEndian(bytes, width);
        appendBigEndian(bytes, width);
        bytes.insert(bytes.end(), {8, static_cast<char>(channels == 3 ? 2 : 0), 0, 0, 0});
        appendBigEndian(bytes, std::uint32_t{0});  // CRC
    } else if (letter == 'b') {
        const std::uint32_t offset = channels == 3 ? 54 : 54 + 1024;
        bytes = {'B', 'M'};
        for (const std::uint32_t field : {std::uint32_t{0}, std::uint32_t{0}, offset, std::uint32_t{40}, width, width})
            appendLittleEndian(bytes, field);
        appendLittleEndian(bytes, std::uint16_t{1});
        appendLittleEndian(bytes, static_cast<std::uint16_t>(8 * channels));
        for (int field = 0; field < 6; ++field)
            appendLittleEndian(bytes, std::uint32_t{0});
        bytes.resize(offset, '\0');
    } else {
        bytes = {'q', 'o', 'i', 'f'};
        appendBigEndian(bytes, width);
        appendBigEndian(bytes, channels == 3 ? width : (width + 2) / 3);
        bytes.insert(bytes.end(), {3, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        appendLittleEndian(bytes, side);
        appendLittleEndian(bytes, side);
        appendLittleEndian(bytes, CV_8UC(channels));
    }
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
};

class ForgedPayload : public ::testing::TestWithParam<PayloadForgery> {};

TEST_P(ForgedPayload, IsRefusedBeforeTheImageIsAllocated) {
    const PayloadForgery& forgery = GetParam();
    for (const int channels : {1, 3}) {
        CorvalBytes container;
        ASSERT_EQ(CorvalCodecs({forgery.codec, 2}).encode(syntheticImage(600, 200, channels), container),
                  CorvalCodecs::Ok);
        SplitContainer split(container);
        ASSERT_EQ(split.payloads.size(), 2u);
        forgery.damage(split.payloads[1]);
        SCOPED_TRACE(channels);
        expectForgedShardRefused(split.joined(), 1);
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
        PayloadForgery{"PngWithoutHeader", 'p', [](auto& p) { p.resize(8); }},
        PayloadForgery{"PngCutBelowItsRows", 'p', [](auto& p) { p.resize(33); }},
        PayloadForgery{"BmpWidth", 'b', [](auto& p) { putLittleEndian32(p, 18, 601); }},
        PayloadForgery{"BmpHeight", 'b', [](auto& p) { putLittleEndian32(p, 22, 101); }},
        PayloadForgery{"BmpRunLengthCompressed", 'b', [](auto& p) { putLittleEndian32(p, 30, 1); }},
        PayloadForgery{"BmpCutBelowItsRows", 'b', [](auto& p) { p.pop_back(); }},
        PayloadForgery{"QoiTrailerCols", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 12, 601); }},
        PayloadForgery{"QoiTrailerRows", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 8, 1); }},
        PayloadForgery{"QoiTrailerType", 'q', [](auto& p) { putLittleEndian32(p, p.size() - 4, CV_8UC4); }},
        PayloadForgery{"QoiStreamWidth", 'q', [](auto& p) { putBigEndian32(p, 4, 300); }},
        PayloadForgery{"QoiStreamHeight", 'q', [](auto& p) { putBigEndian32(p, 8, 200); }},
        PayloadForgery{"QoiFourChannelStream", 'q', [](auto& p) { p[12] = 4; }},
        PayloadForgery{"QoiWithoutMagic", 'q', [](auto& p) { p[0] = 'Q'; }},
        PayloadForgery{"QoiCutBelowItsRows", 'q', keepEnds(14, 12)}),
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
