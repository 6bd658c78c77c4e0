#pragma once

#include <cstdint>

namespace corval {

// How many threads run the shards of one encode or decode call. The shard
// plan (and so the container) still follows Params.threads; this only
// chooses how many of the team's threads the parallel loop asks for.
struct TeamWork {
    std::int32_t requested = 1;      // Params.threads, at least 1
    std::int32_t shards = 1;         // iterations of the loop
    std::uint64_t raw_bytes = 0;     // pixel bytes the call codes
    std::uint64_t bytes_per_thread = 1;  // least raw bytes that pay for one more thread
};

// The least raw bytes that pay for one more thread when the codec with this
// letter encodes (or decodes) them.
std::uint64_t leastBytesPerThread(std::int32_t codec_letter, bool encoding);

// At least 1; never more than the shards, the processors, the runtime's
// thread limit or the work can pay for; no thread count a caller or the
// environment gives makes it large enough to hurt the process.
std::int32_t teamSize(const TeamWork& work);

} // namespace corval
