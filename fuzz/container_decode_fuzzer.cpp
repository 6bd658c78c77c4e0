// Arbitrary bytes as a container: decode must refuse or restore, never read
// or write outside a buffer, and the thread count must not change the
// outcome: one and three threads give the same result code and, on success,
// the same pixels. A refusal is a DecodeError that leaves no image behind.
#include <cstdint>
#include <cstdlib>

#include "CorvalCodecs.h"
#include "FuzzInput.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CorvalBytes container = corval::fuzz::exactCopy(data, size);
    const Outcome single = decodeWith(1, container);
    const Outcome team = decodeWith(3, container);
    if (!isConsistent(single) || !isConsistent(team))
        std::abort();  // a code outside the contract, or an image left by a refusal
    if (single.code != team.code || !corval::fuzz::identical(single.image, team.image))
        std::abort();  // the thread count changed the outcome
    return 0;
}
