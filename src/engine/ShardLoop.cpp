#include "engine/ShardLoop.h"

#include <atomic>

#include "Journal.h"

namespace corval {

namespace {

// Nothing may escape a loop body, not even a failed allocation of the message.
void logShardFailure(const ShardFailureLine& failure) noexcept {
    try {
        Journal::put(failure.function, failure.message);
    } catch (...) {
    }
}

bool runGuarded(const std::function<bool(std::int32_t)>& shard, std::int32_t i) noexcept {
    try {
        return shard(i);
    } catch (...) {
        return false;
    }
}

} // namespace

bool runShards(const TeamWork& work, const ShardFailureLine& failure,
               const std::function<bool(std::int32_t)>& shard) {
    std::atomic<bool> all_done{true};
    const std::int32_t count = work.shards;
#pragma omp parallel for schedule(static) num_threads(teamSize(work))
    for (std::int32_t i = 0; i < count; ++i) {
        if (!runGuarded(shard, i)) {
            logShardFailure(failure);
            all_done.store(false);
        }
    }
    return all_done.load();
}

} // namespace corval
