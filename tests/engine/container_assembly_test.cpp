#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "common/OwnedBytes.h"
#include "engine/ContainerAssembly.h"

using namespace corval;

namespace {

using corval::test::bytesOf;

struct Payloads {
    const char* name;
    std::vector<std::uint64_t> sizes;
};

void PrintTo(const Payloads& payloads, std::ostream* out) { *out << payloads.name; }

char payloadByte(std::size_t payload, std::uint64_t b) { return static_cast<char>((b * 31 + payload * 7) % 251); }

class ContainerAssembly : public ::testing::TestWithParam<Payloads> {};

// Every byte of every payload lands in its place once, on fewer and more
// threads than payloads; the container is one array released with delete[]
// (ASan reports any other release), and no payload outlives the assembly.
TEST_P(ContainerAssembly, CopiesEveryPayloadOnceIntoOneArray) {
    const std::vector<std::uint64_t>& sizes = GetParam().sizes;
    for (const std::int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ContainerHeader header;
        header.shards = static_cast<std::int32_t>(sizes.size());
        std::vector<CorvalBytes> payloads;
        std::vector<std::weak_ptr<char>> payload_blocks;
        std::vector<char> expected(header.byte_size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            payloads.push_back(ownedBytes(sizes[i]));
            payload_blocks.push_back(payloads.back().data);
            for (std::uint64_t b = 0; b < sizes[i]; ++b)
                expected.push_back(payloads.back().data.get()[b] = payloadByte(i, b));
            header.sizes.push_back(sizes[i]);
            header.starts.push_back(static_cast<std::int32_t>(i));
        }
        char* cursor = expected.data();
        header.serialize(cursor);
        const CorvalBytes container = assembleContainer(header, std::move(payloads), 'q', expected.size(), threads);
        EXPECT_EQ(container.size, expected.size());
        EXPECT_EQ(bytesOf(container), expected);
        EXPECT_NE(std::get_deleter<std::default_delete<char[]>>(container.data), nullptr);
        for (const std::weak_ptr<char>& block : payload_blocks)
            EXPECT_TRUE(block.expired());
    }
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Sizes, ContainerAssembly,
    ::testing::Values(Payloads{"one", {1}}, Payloads{"mixed", {1, 700'001, 4096, 65'537}},
                      // Large enough that each payload's pages are given back as they are copied.
                      Payloads{"givenBackAsCopied", {33 * kMiB + 5, 3, 33 * kMiB}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
