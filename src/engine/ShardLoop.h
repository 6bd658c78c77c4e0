#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "engine/TeamSize.h"

namespace corval {

// The log line of a shard that failed: function and message.
struct ShardFailureLine {
    const char* function;
    const char* message;
};

// Logs the line; nothing leaves it, not even a failed allocation of the message.
void logShardFailure(const ShardFailureLine& failure) noexcept;

// The team teamSize(work) chooses, once a fork of this process can no longer
// leave a child waiting for the runtime's team (ForkedTeams.h).
std::int32_t teamForLoop(const TeamWork& work);

// Calls body(i) for i = 0 .. work.shards - 1 in one OpenMP parallel loop,
// static schedule, on the team teamForLoop(work) gives. The one place where
// shards run in parallel. Nothing may leave a parallel loop, so the body
// cannot throw.
template <class Body>
void forEachShard(const TeamWork& work, Body&& body) {
    static_assert(std::is_nothrow_invocable_v<Body&, std::int32_t>,
                  "a shard loop's body must not throw");
    const std::int32_t count = work.shards;
    const std::int32_t team = teamForLoop(work);
#pragma omp parallel for schedule(static) num_threads(team)
    for (std::int32_t i = 0; i < count; ++i)
        body(i);
}

// forEachShard for shards that can fail: a shard fails when shard(i) returns
// false or throws; each failed shard logs the line from the thread that ran
// it, and the other shards still run. True when every shard succeeded.
template <class Shard>
bool runShards(const TeamWork& work, const ShardFailureLine& failure, Shard&& shard) {
    std::atomic<bool> all_done{true};
    forEachShard(work, [&](std::int32_t i) noexcept {
        bool done = false;
        try {
            done = shard(i);
        } catch (...) {
        }
        if (!done) {
            logShardFailure(failure);
            all_done.store(false);
        }
    });
    return all_done.load();
}

} // namespace corval
