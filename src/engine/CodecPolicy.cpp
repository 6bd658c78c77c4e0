#include "engine/CodecPolicy.h"

#include <algorithm>
#include <iterator>

namespace corval {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The least work per thread is measured on photographs (bench/latency). PNG
// encode asks for somewhat more than its speed alone would: each of its
// threads also holds zlib's state of about 256 KiB, which on small images
// weighs on the call's memory.
// Encode gives a payload's pages back as it copies them into the container
// where holding both would take it past its memory bound (QOI of gray
// photos). The pages then have to be faulted in again by the next call; BMP's
// payloads are always its image's size, so that would cost every BMP encode:
// BMP keeps speed over memory.
constexpr CodecPolicy kPolicies[] = {
    {'q', {.encode = kMiB, .decode = kMiB}, true},
    {'p', {.encode = kMiB / 4, .decode = kMiB / 4}, true},
    {'b', {.encode = 4 * kMiB, .decode = 4 * kMiB}, false},
};

// Payloads and container held together in full: the image, twice what the
// container holds, and no more than 2.25 times the raw bytes in all for a
// container up to 5/8 of them. Past that (a gray photo's QOI payloads are
// nearly its size, 3 times the raw bytes at the peak) each payload's pages
// are given back as they are copied. Below 1 MiB a release costs more than
// the pages it saves.
constexpr std::uint64_t kReleaseFrom = kMiB;

} // namespace

const CodecPolicy* codecPolicy(std::int32_t letter) {
    const auto* found =
        std::find_if(std::begin(kPolicies), std::end(kPolicies),
                     [letter](const CodecPolicy& policy) { return policy.letter == letter; });
    return found == std::end(kPolicies) ? nullptr : found;
}

bool releasesWhileCopying(std::int32_t letter, std::uint64_t container_size,
                          std::uint64_t raw_bytes) {
    const CodecPolicy* policy = codecPolicy(letter);
    return policy != nullptr && policy->releases_copied_payloads &&
           container_size >= kReleaseFrom && container_size / 5 > raw_bytes / 8;
}

} // namespace corval
