// Arbitrary bytes as a container: decode must refuse or restore, never read
// or write outside a buffer, and the thread count must not change the
// outcome: one and three threads give the same result code and, on success,
// the same pixels. A refusal is a DecodeError that leaves no image behind.
// What the container reader refuses, decode refuses; a layout it accepts
// covers the image's rows and the bytes exactly.
#include <cstdint>
#include <cstdlib>

#include "CorvalCodecs.h"
#include "FuzzInput.h"
#include "container/ContainerReader.h"

using namespace corval;

namespace {

struct Outcome {
    CorvalCodecs::ErrorCode code;
    cv::Mat image;
};

Outcome decodeWith(std::int32_t threads, const CorvalBytes& container) {
    Outcome outcome{CorvalCodecs::Ok, {}};
    // The codec in the params is only the encoder's; the container names its own.
    outcome.code = CorvalCodecs({'q', threads}).decode(outcome.image, container);
    return outcome;
}

bool isConsistent(const Outcome& outcome) {
    if (outcome.code == CorvalCodecs::Ok)
        return !outcome.image.empty();
    return outcome.code == CorvalCodecs::DecodeError && outcome.image.empty();
}

// Shards back to back from row 0 to rows and from the header to the
// trailing bytes, which end the buffer.
bool coversImageAndBytes(const ContainerLayout& layout, std::uint64_t size) {
    std::int64_t row = 0;
    std::uint64_t offset = layout.header_bytes;
    for (const ShardLayout& shard : layout.shards) {
        if (shard.first_row != row || shard.rows < 0 || shard.payload_offset != offset)
            return false;
        row += shard.rows;
        offset += shard.payload_size;
    }
    return row == layout.rows && offset <= size && size - offset == layout.trailing_bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CorvalBytes container = corval::fuzz::exactCopy(data, size);
    const Outcome single = decodeWith(1, container);
    const Outcome team = decodeWith(3, container);
    if (!isConsistent(single) || !isConsistent(team))
        std::abort();  // a code outside the contract, or an image left by a refusal
    if (single.code != team.code || !corval::fuzz::identical(single.image, team.image))
        std::abort();  // the thread count changed the outcome
    const ContainerReading reading = readContainer(container.data.get(), container.size);
    if (!reading.ok() && single.code != CorvalCodecs::DecodeError)
        std::abort();  // decoded what the reader refuses
    if ((reading.ok() || reading.problem == ContainerProblem::UnknownCodec) &&
        !coversImageAndBytes(reading.layout, size))
        std::abort();  // a layout that leaves rows or bytes unaccounted for
    return 0;
}
