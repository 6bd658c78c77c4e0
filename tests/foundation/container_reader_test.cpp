/*
 * Checks how readContainer judges a whole container and what layout it hands back. Each case
 * starts from one sound two-shard container, changes a header field, the payload length or the raw
 * bytes, and compares the reported problem with the expected one. A table covers the verdicts,
 * while single tests look at the computed rows and offsets, an unknown codec letter, null data and
 * the problem sentences. Header fields are changed before serializing, but shard counts out of
 * range are patched into finished bytes so that the tables stay intact.
 */
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ByteReader.h"
#include "container/ContainerReader.h"

using namespace corval;

namespace {

// Two shards of a 20 x 10 QOI image, rows 0-6 and 6-10, payloads of 3 and 5
// bytes: the header is 49 bytes, the container 57.
ContainerHeader twoShardHeader() {
    ContainerHeader header;
    header.magic[1] = 'q';
    header.cols = 20;
    header.rows = 10;
    header.channels = 3;
    header.shards = 2;
    header.sizes = {3, 5};
    header.starts = {0, 6};
    return header;
}

// payload_bytes is independent of header.sizes, which lets a case hold too few bytes (7 for sizes
// 3 and 5) or some left over (12).
std::vector<char> containerOf(const ContainerHeader& header, std::uint64_t payload_bytes) {
    std::vector<char> bytes(header.byte_size() + payload_bytes, '\x5a');
    char* cursor = bytes.data();
    header.serialize(cursor);
    return bytes;
}

struct ReaderCase {
    // Becomes the test's name in GoogleTest, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // A function rather than the bytes themselves, so the container is built when the test runs
    // and not while the table is registered.
    std::function<std::vector<char>()> bytes;
    // Empty means that the container is sound.
    std::optional<ContainerProblem> problem;
};

std::vector<char> twoShardsWith(const std::function<void(ContainerHeader&)>& change,
                                std::uint64_t payload_bytes = 8) {
    ContainerHeader header = twoShardHeader();
    // A change that raises the shard count must also give sizes and starts that many entries, as
    // the three-shard cases do.
    change(header);
    return containerOf(header, payload_bytes);
}

std::vector<char> shardCountInBytes(std::int32_t shards) {
    std::vector<char> bytes = containerOf(twoShardHeader(), 8);
    char* cursor = bytes.data() + 17;
    // Overwrites the four count bytes at offset 17 and leaves the two-entry tables behind them as
    // they were.
    corval::writeLittleEndian(cursor, shards);
    return bytes;
}

class ContainerReaderCase : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ContainerReaderCase, TellsTheFirstProblemOrNone) {
    const std::vector<char> bytes = GetParam().bytes();
    const ContainerReading reading = readContainer(bytes.data(), bytes.size());
    EXPECT_EQ(reading.problem, GetParam().problem);
    EXPECT_EQ(reading.ok(), !GetParam().problem);
    // An unknown codec is the one problem that still comes with a filled layout; for the others
    // the shard list must be empty, so no caller can pick up half-checked offsets.
    if (reading.problem && reading.problem != ContainerProblem::UnknownCodec) {
        EXPECT_TRUE(reading.layout.shards.empty());
    }
}

const auto kNothing = [](ContainerHeader&) {};

// The overflow cases are chosen so that careless sums look fine. Sizes 2^64 - 1 and 9 add up,
// after wrapping, to 8, just the payload bytes present; with sizes 3 and 2^64 - 1 the second
// payload would start at 52 and wrap round to end at 51.
INSTANTIATE_TEST_SUITE_P(
    Table, ContainerReaderCase,
    ::testing::Values(
        ReaderCase{"Sound", [] { return twoShardsWith(kNothing); }, std::nullopt},
        ReaderCase{"BytesAfterTheLastShard", [] { return twoShardsWith(kNothing, 12); }, std::nullopt},
        ReaderCase{"EmptyShardIsLeftToTheCodecCheck",
                   [] { return twoShardsWith([](ContainerHeader& h) { h.starts = {0, 0}; }); }, std::nullopt},
        ReaderCase{"NoBytes", [] { return std::vector<char>{}; }, ContainerProblem::Truncated},
        ReaderCase{"CutInTheFixedFields", [] { return std::vector<char>(20, 'c'); }, ContainerProblem::Truncated},
        ReaderCase{"CutInTheShardTables",
                   [] {
                       std::vector<char> bytes = twoShardsWith(kNothing);
                       bytes.resize(48);  // reserved is cut
                       return bytes;
                   },
                   ContainerProblem::Truncated},
        ReaderCase{"ZeroShards", [] { return shardCountInBytes(0); }, ContainerProblem::ShardCount},
        ReaderCase{"NegativeShards", [] { return shardCountInBytes(-1); }, ContainerProblem::ShardCount},
        ReaderCase{"ShardsPastTheLimit", [] { return shardCountInBytes(1001); }, ContainerProblem::ShardCount},
        ReaderCase{"ZeroCols", [] { return twoShardsWith([](ContainerHeader& h) { h.cols = 0; }); },
                   ContainerProblem::Geometry},
        ReaderCase{"ZeroRows",
                   [] { return twoShardsWith([](ContainerHeader& h) { h.rows = 0; h.starts = {0, 0}; }); },
                   ContainerProblem::Geometry},
        ReaderCase{"TwoChannels", [] { return twoShardsWith([](ContainerHeader& h) { h.channels = 2; }); },
                   ContainerProblem::Geometry},
        ReaderCase{"FourChannels", [] { return twoShardsWith([](ContainerHeader& h) { h.channels = 4; }); },
                   ContainerProblem::Geometry},
        ReaderCase{"PayloadCutShort", [] { return twoShardsWith(kNothing, 7); }, ContainerProblem::PayloadsOutside},
        ReaderCase{"PayloadSizesOverflow",
                   [] { return twoShardsWith([](ContainerHeader& h) { h.sizes = {~std::uint64_t{0}, 9}; }); },
                   ContainerProblem::PayloadsOutside},
        ReaderCase{"OnePayloadOfAllTheBytes",
                   [] { return twoShardsWith([](ContainerHeader& h) { h.sizes = {3, ~std::uint64_t{0}}; }); },
                   ContainerProblem::PayloadsOutside},
        ReaderCase{"EqualStartsAndAStartAtTheLastRow",
                   [] {
                       // A start equal to the row count is allowed and repeated starts are too:
                       // with 10 rows these shards cover rows 0-10, 10-10 and 10-10. A start of 11
                       // is refused further down.
                       return twoShardsWith([](ContainerHeader& h) {
                           h.shards = 3;
                           h.sizes = {3, 0, 5};
                           h.starts = {0, 10, 10};
                       });
                   },
                   std::nullopt},
        ReaderCase{"NegativeStart", [] { return twoShardsWith([](ContainerHeader& h) { h.starts = {-1, 6}; }); },
                   ContainerProblem::StartRows},
        ReaderCase{"FirstStartNotZero", [] { return twoShardsWith([](ContainerHeader& h) { h.starts = {1, 6}; }); },
                   ContainerProblem::StartRows},
        ReaderCase{"StartsDecrease",
                   [] {
                       // Each start lies within 0 to 10 and the sizes still add up to the 8
                       // payload bytes, so the step back from 6 to 5 is what gets refused.
                       return twoShardsWith([](ContainerHeader& h) {
                           h.shards = 3;
                           h.sizes = {3, 5, 0};
                           h.starts = {0, 6, 5};
                       });
                   },
                   ContainerProblem::StartRows},
        ReaderCase{"StartPastTheImage", [] { return twoShardsWith([](ContainerHeader& h) { h.starts = {0, 11}; }); },
                   ContainerProblem::StartRows},
        ReaderCase{"UnknownCodec", [] { return twoShardsWith([](ContainerHeader& h) { h.magic[1] = 'z'; }); },
                   ContainerProblem::UnknownCodec},
        // Decode says "Invalid image header." rather than naming the codec
        // when both are wrong: the header is checked first.
        ReaderCase{"UnknownCodecAndImpossibleGeometry",
                   [] {
                       return twoShardsWith([](ContainerHeader& h) {
                           h.magic[1] = 'z';
                           h.channels = 0;
                       });
                   },
                   ContainerProblem::Geometry}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerReader, GivesEveryShardItsRowsAndPayload) {
    // The payloads end at 49 + 3 + 5 = 57 and the buffer at 49 + 12 = 61, which leaves the 4
    // trailing bytes expected below.
    const std::vector<char> bytes = twoShardsWith(kNothing, 12);
    const ContainerReading reading = readContainer(bytes.data(), bytes.size());
    ASSERT_TRUE(reading.ok());
    const ContainerLayout& layout = reading.layout;
    EXPECT_EQ(layout.codec_letter, 'q');
    EXPECT_EQ(layout.rows, 10);
    EXPECT_EQ(layout.cols, 20);
    EXPECT_EQ(layout.channels, 3);
    EXPECT_EQ(layout.header_bytes, 49u);
    ASSERT_EQ(layout.shards.size(), 2u);
    const ShardLayout& first = layout.shards[0];
    const ShardLayout& second = layout.shards[1];
    EXPECT_EQ((std::vector<std::uint64_t>{std::uint64_t(first.first_row), std::uint64_t(first.rows),
                                          first.payload_offset, first.payload_size}),
              (std::vector<std::uint64_t>{0, 6, 49, 3}));
    // The second payload begins where the first ends, 49 + 3 = 52. The last shard has no following
    // start, so its rows run to the end of the image: 10 - 6 = 4.
    EXPECT_EQ((std::vector<std::uint64_t>{std::uint64_t(second.first_row), std::uint64_t(second.rows),
                                          second.payload_offset, second.payload_size}),
              (std::vector<std::uint64_t>{6, 4, 52, 5}));
    EXPECT_EQ(layout.trailing_bytes, 4u);
}

TEST(ContainerReader, UnknownCodecKeepsTheLetterSignExtendedAndTheLayout) {
    const std::vector<char> bytes = twoShardsWith([](ContainerHeader& h) { h.magic[1] = '\xF0'; });
    const ContainerReading reading = readContainer(bytes.data(), bytes.size());
    EXPECT_EQ(reading.problem, ContainerProblem::UnknownCodec);
    // 0xF0 taken as a signed byte is 240 - 256 = -16, so a letter above 0x7F comes out negative
    // and not as 240.
    EXPECT_EQ(reading.layout.codec_letter, -16);
    EXPECT_EQ(reading.layout.shards.size(), 2u);
}

TEST(ContainerReader, NullDataReadsAsNoBytes) {
    // A null pointer is refused whatever length comes with it, and gives the same answer as an
    // empty buffer.
    EXPECT_EQ(readContainer(nullptr, 100).problem, ContainerProblem::Truncated);
}

TEST(ContainerReader, EveryProblemHasASentenceOfItsOwn) {
    // insert reports false for a sentence already in the set, so two problems sharing a text fail
    // here. The list below is written by hand: a new problem is not covered until it is added.
    std::set<std::string> sentences;
    for (const ContainerProblem problem :
         {ContainerProblem::Truncated, ContainerProblem::ShardCount, ContainerProblem::Geometry,
          ContainerProblem::PayloadsOutside, ContainerProblem::StartRows, ContainerProblem::UnknownCodec})
        EXPECT_TRUE(sentences.insert(problemSentence(problem)).second) << problemSentence(problem);
}

} // namespace
