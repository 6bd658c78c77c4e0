// Arbitrary bytes as a container header: parse either refuses with the
// cursor unmoved, or reads a header with the cursor moved past exactly the
// bytes it read, and serializing the parsed header gives those bytes back;
// the container reader accepts it only within its limits (first start row 0,
// start rows non-decreasing and within the image, the payloads inside the
// buffer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "common/ByteReader.h"
#include "container/ContainerHeader.h"
#include "container/ContainerReader.h"

using namespace corval;

namespace {

constexpr std::uint64_t kShardCountOffset = 17;

bool limitsHold(const ContainerHeader& header, std::uint64_t size) {
    const auto count = static_cast<std::size_t>(header.shards);
    if (header.shards < 0 || header.shards > ContainerHeader::kMaxShards || header.sizes.size() != count ||
        header.starts.size() != count)
        return false;
    if (count > 0 && header.starts.front() != 0)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (header.starts[i] > header.rows || (i > 0 && header.starts[i] < header.starts[i - 1]))
            return false;
    std::uint64_t total = header.byte_size();
    for (const std::uint64_t payload : header.sizes)
        if (!corval::addWithoutOverflow(total, payload, total))
            return false;
    return total <= size;
}

bool reproducesBytes(const ContainerHeader& header, const char* read) {
    std::vector<char> written(header.byte_size());
    char* out = written.data();
    header.serialize(out);
    return out == written.data() + written.size() && std::memcmp(written.data(), read, written.size()) == 0;
}

// A shard count outside 0..kMaxShards is documented to parse as no shards
// after the fixed fields alone; the caller refuses it.
bool isResetShardCount(const ContainerHeader& header, const char* read, std::uint64_t consumed) {
    std::int32_t stored = 0;
    corval::ByteReader reader(read + kShardCountOffset, sizeof stored);
    reader.readLittleEndian(stored);
    return (stored < 0 || stored > ContainerHeader::kMaxShards) && header.shards == 0 &&
           header.sizes.empty() && header.starts.empty() && consumed == ContainerHeader::kFixedBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CorvalBytes buffer = corval::fuzz::exactCopy(data, size);
    const char* const begin = buffer.data.get();
    const char* cursor = begin;
    ContainerHeader header;
    if (!header.parse(cursor, size)) {
        if (cursor != begin)
            std::abort();  // a refusal moved the cursor
        return 0;
    }
    const auto consumed = static_cast<std::uint64_t>(cursor - begin);
    if (consumed > size)
        std::abort();  // the cursor left the buffer
    if (isResetShardCount(header, begin, consumed))
        return 0;
    if (consumed != header.byte_size() || !reproducesBytes(header, begin))
        std::abort();
    const ContainerReading reading = readContainer(begin, size);
    const bool accepted = reading.ok() || reading.problem == ContainerProblem::UnknownCodec;
    if (accepted && !limitsHold(header, size))
        std::abort();  // the reader let a container past its limits
    return 0;
}
