#include "engine/TeamSize.h"

#include <algorithm>
#include <cstdint>

#include <omp.h>

#include "engine/CodecPolicy.h"

namespace corval {

namespace {

// What a letter without a policy line is taken to cost.
constexpr BytesPerThread kUnknownCodecWork{.encode = 1024 * 1024, .decode = 1024 * 1024};

// The fewest threads that finish the shards as soon as `threads` would with
// the static schedule: each thread runs ceil(shards / threads) of them.
std::int32_t fewestThreadsForSameFinish(std::int32_t shards, std::int32_t threads) {
    const std::int32_t per_thread = (shards + threads - 1) / threads;
    return (shards + per_thread - 1) / per_thread;
}

} // namespace

std::uint64_t leastBytesPerThread(std::int32_t codec_letter, bool encoding) {
    const CodecPolicy* policy = codecPolicy(codec_letter);
    const BytesPerThread& work = policy ? policy->least_work_per_thread : kUnknownCodecWork;
    return encoding ? work.encode : work.decode;
}

std::int32_t teamSize(const TeamWork& work) {
    const std::uint64_t per_thread = std::max<std::uint64_t>(work.bytes_per_thread, 1);
    const std::uint64_t affordable = std::max<std::uint64_t>(work.raw_bytes / per_thread, 1);
    // The runtime starts every thread it is asked for: tens of thousands
    // exhaust the address space for their stacks and end the process, long
    // before omp_get_thread_limit() says no. More threads than processors
    // only wait for each other.
    const std::int64_t threads = std::min<std::int64_t>(
        {work.requested, work.shards, omp_get_num_procs(), omp_get_thread_limit(),
         static_cast<std::int64_t>(std::min<std::uint64_t>(affordable, INT32_MAX))});
    if (threads <= 1)
        return 1;
    return fewestThreadsForSameFinish(work.shards, static_cast<std::int32_t>(threads));
}

} // namespace corval
