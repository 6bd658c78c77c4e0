#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "facade/PayloadMoves.h"
#include "facade/ShardEncoder.h"

using namespace corval;

namespace {

using corval::test::bytesOf;

// Payloads as the shard loop leaves them: each at `offsets[i]` of a buffer
// that begins with room for the header.
struct Layout {
    const char* name;
    std::vector<std::uint64_t> offsets;  // relative to the end of the header's room
    std::vector<std::uint64_t> sizes;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

char payloadByte(std::size_t payload, std::uint64_t b) { return static_cast<char>((b * 31 + payload * 7) % 251); }

class ContainerAssembly : public ::testing::TestWithParam<Layout> {};

// Every byte of every payload must land in its place once, whatever gaps the
// shard loop left, on fewer and more threads than payloads.
TEST_P(ContainerAssembly, EveryPayloadArrivesWholeAndInOrder) {
    const Layout& layout = GetParam();
    for (const std::int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ContainerHeader header;
        header.shards = static_cast<std::int32_t>(layout.sizes.size());
        const std::uint64_t header_room = header.byte_size();
        std::uint64_t reserved = header_room;
        for (std::size_t i = 0; i < layout.sizes.size(); ++i)
            reserved = std::max(reserved, header_room + layout.offsets[i] + layout.sizes[i]);
        EncodedShards shards{std::unique_ptr<char, FreeBytes>(static_cast<char*>(std::malloc(reserved))),
                             header_room, {}, layout.sizes};
        std::vector<char> expected(header_room);
        for (std::size_t i = 0; i < layout.sizes.size(); ++i) {
            const std::uint64_t at = header_room + layout.offsets[i];
            for (std::uint64_t b = 0; b < layout.sizes[i]; ++b)
                expected.push_back(shards.buffer.get()[at + b] = payloadByte(i, b));
            shards.offsets.push_back(at);
            header.sizes.push_back(layout.sizes[i]);
            header.starts.push_back(static_cast<std::int32_t>(i));
        }
        char* cursor = expected.data();
        header.serialize(cursor);
        const CorvalBytes container = assembleContainer(header, std::move(shards), threads);
        EXPECT_EQ(bytesOf(container), expected);
    }
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ContainerAssembly,
    ::testing::Values(
        Layout{"backToBack", {0, 1, 700'002, 704'098}, {1, 700'001, 4096, 65'537}},
        Layout{"smallGaps", {0, 10, 700'100, 704'300}, {1, 700'001, 4096, 65'537}},
        // Each new place covers the old place of the payload before it, so
        // the moves must follow one another.
        Layout{"newPlacesOverOldOnes", {0, 2 * kMiB + 5, 4 * kMiB + 9, 6 * kMiB + 20}, {2 * kMiB, 2 * kMiB, 2 * kMiB, 2 * kMiB}},
        // Old places far past the container's end, given back as they empty.
        Layout{"farPastTheEnd", {0, 8 * kMiB, 16 * kMiB + 3, 24 * kMiB + 1}, {kMiB + 7, 3 * kMiB, 1, 2 * kMiB + 11}},
        Layout{"runsOfNeighbours", {5, 105, 3 * kMiB, 3 * kMiB + 77, 5 * kMiB}, {100, 900, 77, kMiB, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// Any two moves of one wave may run at once only if neither writes what the
// other reads or writes; random layouts, dense and sparse.
TEST(PayloadMoves, MovesOfOneWaveNeverTouchEachOther) {
    std::mt19937_64 random(7);
    for (int layout = 0; layout < 500; ++layout) {
        const std::size_t count = 1 + random() % 40;
        const std::uint64_t largest_gap = layout % 2 == 0 ? 3 : 5000;
        std::vector<std::uint64_t> offsets;
        std::vector<std::uint64_t> sizes;
        std::uint64_t at = 25 + random() % 2;
        for (std::size_t i = 0; i < count; ++i) {
            offsets.push_back(at);
            sizes.push_back(1 + random() % 3000);
            at += sizes.back() + (random() % 3 == 0 ? 0 : random() % largest_gap);
        }
        std::vector<char> buffer(at);
        for (std::size_t i = 0; i < count; ++i)
            for (std::uint64_t b = 0; b < sizes[i]; ++b)
                buffer[offsets[i] + b] = payloadByte(i, b);
        const auto waves = payloadMovesInWaves(25, offsets, sizes, 1 + random() % 4000);
        for (const auto& wave : waves) {
            for (const PayloadMove& a : wave)
                for (const PayloadMove& b : wave)
                    if (&a != &b) {
                        ASSERT_TRUE(a.to + a.size <= b.from || b.from + b.size <= a.to) << "layout " << layout;
                        ASSERT_TRUE(a.to + a.size <= b.to || b.to + b.size <= a.to) << "layout " << layout;
                    }
            // Backwards within the wave: any order must do.
            for (auto move = wave.rbegin(); move != wave.rend(); ++move)
                std::memmove(buffer.data() + move->to, buffer.data() + move->from, move->size);
        }
        std::uint64_t place = 25;
        for (std::size_t i = 0; i < count; ++i)
            for (std::uint64_t b = 0; b < sizes[i]; ++b)
                ASSERT_EQ(buffer[place++], payloadByte(i, b)) << "layout " << layout << ", payload " << i;
    }
}

} // namespace
