#pragma once

#include <cstdint>

namespace corval {

// Raw bytes one thread of a codec encodes or decodes in about 2 ms. Starting
// a thread of the team costs tens of microseconds on an idle machine and
// milliseconds on a busy one, so less work than this does not pay for one
// more thread.
struct BytesPerThread {
    std::uint64_t encode;
    std::uint64_t decode;
};

// How the engine runs the shards of the codec with this letter: the codec
// table says what a codec is, this line how its work is scheduled and held.
struct CodecPolicy {
    std::int32_t letter;
    BytesPerThread least_work_per_thread;
    bool releases_copied_payloads;  // encode gives payload pages back as it copies them
};

// The policy line of a letter (the whole 32-bit value is compared); null for
// a letter without one.
const CodecPolicy* codecPolicy(std::int32_t letter);

// Whether encode gives each payload's pages back while it copies it into a
// container of container_size bytes made from raw_bytes of pixels.
bool releasesWhileCopying(std::int32_t letter, std::uint64_t container_size,
                          std::uint64_t raw_bytes);

} // namespace corval
