#include "facade/TeamSize.h"

#include <algorithm>
#include <iterator>
#include <cstdint>

#include <omp.h>

namespace {

// Starting a thread of the team costs tens of microseconds on an idle
// machine and milliseconds on a busy one, where the thread waits for a core;
// every call waits for its slowest thread. A thread is worth it only when its
// share of the work takes longer than that wait.
struct CodecRate {
    std::int32_t letter;
    std::uint64_t encode_bytes;
    std::uint64_t decode_bytes;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// Raw bytes one thread codes in about 2 ms (the one-thread rows of corval
// bench on a 15-core EPYC).
constexpr CodecRate kRates[] = {
    {'q', 1 * kMiB, 1 * kMiB},
    {'p', kMiB / 8, kMiB / 2},
    {'b', 4 * kMiB, 4 * kMiB},
};

constexpr CodecRate kUnknownRate{0, 1 * kMiB, 1 * kMiB};

// The fewest threads that finish the shards as soon as `threads` would with
// the static schedule: each thread runs ceil(shards / threads) of them.
std::int32_t fewestThreadsForSameFinish(std::int32_t shards, std::int32_t threads) {
    const std::int32_t per_thread = (shards + threads - 1) / threads;
    return (shards + per_thread - 1) / per_thread;
}

} // namespace

std::uint64_t leastBytesPerThread(std::int32_t codec_letter, bool encoding) {
    const auto* rate = std::find_if(std::begin(kRates), std::end(kRates),
                                    [&](const CodecRate& r) { return r.letter == codec_letter; });
    const CodecRate& found = rate == std::end(kRates) ? kUnknownRate : *rate;
    return encoding ? found.encode_bytes : found.decode_bytes;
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
