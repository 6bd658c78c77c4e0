#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "facade/ShardEncoder.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::letterName;
using corval::test::sameImage;

// Payloads of odd sizes, several times longer than the pieces the copy
// releases, on fewer and more threads than shards: every byte must land in
// its place once.
TEST(ContainerAssembly, EveryPayloadArrivesWholeAndInOrder) {
    const std::uint64_t sizes[] = {1, 700'001, 4096, 2'000'003, 65'537};
    for (const std::int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ContainerHeader header;
        header.shards = static_cast<std::int32_t>(std::size(sizes));
        std::vector<CorvalBytes> payloads;
        std::vector<char> expected(header.byte_size());
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            CorvalBytes payload{std::shared_ptr<char>(new char[sizes[i]], std::default_delete<char[]>()), sizes[i]};
            for (std::uint64_t b = 0; b < sizes[i]; ++b)
                payload.data.get()[b] = static_cast<char>((b * 31 + i * 7) % 251);
            expected.insert(expected.end(), payload.data.get(), payload.data.get() + sizes[i]);
            header.sizes.push_back(sizes[i]);
            header.starts.push_back(static_cast<std::int32_t>(i));
            payloads.push_back(std::move(payload));
        }
        char* cursor = expected.data();
        header.serialize(cursor);
        const CorvalBytes container = assembleContainer(header, std::move(payloads), threads);
        EXPECT_EQ(bytesOf(container), expected);
    }
}

} // namespace
