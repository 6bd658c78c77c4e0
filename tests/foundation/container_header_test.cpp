/*
 * Checks the byte layout of a container header and how parse treats whole, cut and odd input.
 * Cases build a ContainerHeader, write it with serialize, sometimes patch the shard count in
 * place, and parse the bytes into a fresh header. The layout is 5 magic bytes, then cols, rows,
 * channels and shards at 4 bytes each up to offset 21, then 8 bytes per size, 4 per start and 4
 * reserved, so 25 + 12 * shards in all. Both calls move the caller's cursor, which shows how far
 * each one got.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/ByteReader.h"
#include "container/ContainerHeader.h"

using namespace corval;

namespace {

ContainerHeader headerWithShards(std::int32_t shards, std::int32_t rows = 3000) {
    ContainerHeader header;
    header.magic[1] = 'q';
    header.cols = 4000;
    header.rows = rows;
    header.channels = 3;
    header.shards = shards;
    // Starts are spread evenly and rounded down: 3 shards over 50 rows begin at 0, 16 and 33. With
    // zero shards the loop never runs, so nothing is divided by zero and both tables stay empty.
    for (std::int32_t i = 0; i < shards; ++i) {
        header.sizes.push_back(0);
        header.starts.push_back(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * rows / shards));
    }
    return header;
}

std::vector<char> serialized(const ContainerHeader& header, std::uint64_t payloadBytes = 0) {
    // serialize is given no buffer length, so the room must come from byte_size() beforehand; the
    // check below compares that figure with the bytes really written.
    std::vector<char> bytes(header.byte_size() + payloadBytes, '\x7f');
    char* cursor = bytes.data();
    header.serialize(cursor);
    EXPECT_EQ(cursor - bytes.data(), static_cast<std::ptrdiff_t>(header.byte_size()));
    return bytes;
}

template <class T>
T readAt(const std::vector<char>& bytes, std::size_t offset) {
    // The offset must not pass the end of the bytes, or the unsigned subtraction wraps to a huge
    // length.
    corval::ByteReader reader(bytes.data() + offset, bytes.size() - offset);
    T value{};
    EXPECT_TRUE(reader.readLittleEndian(value));
    return value;
}

struct FieldAt {
    std::int32_t shard;
    std::size_t offset;
};

struct LayoutCase {
    std::int32_t shards;
    std::uint64_t byteSize;
    std::vector<FieldAt> sizes;
    std::vector<FieldAt> starts;
    std::size_t reservedOffset;
};

class HeaderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(HeaderLayout, FieldsSitAtTheirOffsetsAndParseBack) {
    const LayoutCase& layout = GetParam();
    ContainerHeader header = headerWithShards(layout.shards);
    // Eight different byte values make a swapped or shortened size visible, and adding i tells
    // neighbouring entries apart.
    for (std::int32_t i = 0; i < layout.shards; ++i)
        header.sizes[i] = 0x0102030405060708ull + i;
    header.reserved = 0;
    ASSERT_EQ(header.byte_size(), layout.byteSize);

    // Sizes this large cannot be parsed against a real buffer; they only show
    // that all eight bytes of each size land in place.
    std::vector<char> bytes = serialized(header);
    EXPECT_EQ(std::string(bytes.data(), 5), "cqrvl");
    EXPECT_EQ(readAt<std::int32_t>(bytes, 5), 4000);
    EXPECT_EQ(readAt<std::int32_t>(bytes, 9), 3000);
    EXPECT_EQ(readAt<std::int32_t>(bytes, 13), 3);
    EXPECT_EQ(readAt<std::int32_t>(bytes, 17), layout.shards);
    for (const auto [shard, offset] : layout.sizes)
        EXPECT_EQ(readAt<std::uint64_t>(bytes, offset), header.sizes[shard]);
    for (const auto [shard, offset] : layout.starts)
        EXPECT_EQ(readAt<std::int32_t>(bytes, offset), header.starts[shard]);
    EXPECT_EQ(readAt<std::int32_t>(bytes, layout.reservedOffset), 0);

    // Parsing needs the payloads to be there; give the sizes a real meaning.
    for (auto& size : header.sizes)
        size = 1;
    bytes = serialized(header, static_cast<std::uint64_t>(layout.shards));
    ContainerHeader parsed;
    const char* cursor = bytes.data();
    ASSERT_TRUE(parsed.parse(cursor, bytes.size()));
    // The cursor stops at the end of the header and leaves the payloads unread: 49 of 51 bytes for
    // two shards.
    EXPECT_EQ(cursor - bytes.data(), static_cast<std::ptrdiff_t>(layout.byteSize));
    EXPECT_EQ(parsed.magic, header.magic);
    EXPECT_EQ(parsed.shards, layout.shards);
    EXPECT_EQ(parsed.sizes, header.sizes);
    EXPECT_EQ(parsed.starts, header.starts);
}

// With 1000 shards the last size sits at 21 + 8 * 999 = 8013, the starts begin at 8021, the last
// one is at 12017 and reserved follows at 12021.
INSTANTIATE_TEST_SUITE_P(
    ShardCounts, HeaderLayout,
    ::testing::Values(LayoutCase{1, 37, {{0, 21}}, {{0, 29}}, 33},
                      LayoutCase{2, 49, {{0, 21}, {1, 29}}, {{0, 37}, {1, 41}}, 45},
                      LayoutCase{1000, 12025, {{0, 21}, {999, 8013}}, {{0, 8021}, {999, 12017}}, 12021}));

TEST(HeaderParse, ShardCountOutsideTheRangeStopsAfterTheFixedFields) {
    for (const std::int32_t shards : {1001, -1, std::numeric_limits<std::int32_t>::min()}) {
        std::vector<char> bytes = serialized(headerWithShards(1));
        char* field = bytes.data() + 17;
        corval::writeLittleEndian(field, shards);
        ContainerHeader parsed;
        const char* cursor = bytes.data();
        // A count out of range is no parse failure: it reads back as 0 shards, and the cursor
        // stays at 21, before the tables and reserved.
        ASSERT_TRUE(parsed.parse(cursor, bytes.size())) << shards;
        EXPECT_EQ(parsed.shards, 0);
        EXPECT_TRUE(parsed.sizes.empty());
        EXPECT_EQ(cursor - bytes.data(), 21);
    }
}

TEST(HeaderParse, ZeroShardsReadsTheReservedField) {
    ContainerHeader header = headerWithShards(0);
    header.reserved = -12345;
    const std::vector<char> bytes = serialized(header);
    ASSERT_EQ(bytes.size(), 25u);
    ContainerHeader parsed;
    const char* cursor = bytes.data();
    ASSERT_TRUE(parsed.parse(cursor, bytes.size()));
    EXPECT_EQ(parsed.reserved, -12345);
    // A genuine zero moves on to 25 because reserved is read, unlike a count out of range, which
    // stops at 21.
    EXPECT_EQ(cursor - bytes.data(), 25);
}

TEST(HeaderParse, MagicBytesAreTakenAsTheyAre) {
    ContainerHeader header = headerWithShards(1);
    header.sizes[0] = 0;
    header.magic = {'Z', 'p', '!', '?', '\0'};
    const std::vector<char> bytes = serialized(header);
    ContainerHeader parsed;
    const char* cursor = bytes.data();
    ASSERT_TRUE(parsed.parse(cursor, bytes.size()));
    EXPECT_EQ(parsed.magic, header.magic);
    EXPECT_EQ(parsed.codecLetter(), 'p');
}

// Every prefix of a valid container shorter than its header is refused, and the
// reader touches nothing beyond the prefix (each prefix lives in its own exact-size
// allocation, so AddressSanitizer sees any overread).
TEST(HeaderParse, EveryTruncationIsRefusedWithoutOverread) {
    ContainerHeader header = headerWithShards(3);
    for (auto& size : header.sizes)
        size = 2;
    // The header takes 25 + 36 = 61 bytes, so the loop tries lengths 0 to 60.
    const std::vector<char> whole = serialized(header, 6);
    for (std::size_t length = 0; length < header.byte_size(); ++length) {
        const std::vector<char> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        ContainerHeader parsed;
        const char* cursor = prefix.data();
        EXPECT_FALSE(parsed.parse(cursor, prefix.size())) << "length " << length;
        // A refused parse leaves the caller's cursor where it was, even when the cut comes late in
        // the tables.
        EXPECT_EQ(cursor, prefix.data());
    }
}

TEST(HeaderParse, ShardTableLongerThanTheBufferIsRefused) {
    std::vector<char> bytes = serialized(headerWithShards(4, 100));
    char* field = bytes.data() + 17;
    // 900 is within the allowed range, so parse goes on to the tables; they would need 10825 bytes
    // and the buffer has 73.
    corval::writeLittleEndian(field, std::int32_t{900});
    ContainerHeader parsed;
    const char* cursor = bytes.data();
    EXPECT_FALSE(parsed.parse(cursor, bytes.size()));
}

// The record holds what the bytes say; judging it is the container reader's job.
TEST(HeaderParse, ReadsTablesThatBreakTheContainerLimits) {
    ContainerHeader header = headerWithShards(3, 50);
    header.sizes = {5, std::numeric_limits<std::uint64_t>::max(), 5};
    header.starts = {7, 60, -1};
    header.reserved = 77;
    // No payload bytes follow the 61 header bytes, so success here shows that parse does not weigh
    // the sizes against what is left in the buffer.
    const std::vector<char> bytes = serialized(header);
    ContainerHeader parsed;
    const char* cursor = bytes.data();
    ASSERT_TRUE(parsed.parse(cursor, bytes.size()));
    EXPECT_EQ(parsed.sizes, header.sizes);
    EXPECT_EQ(parsed.starts, header.starts);
    EXPECT_EQ(parsed.reserved, 77);
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
}

} // namespace
