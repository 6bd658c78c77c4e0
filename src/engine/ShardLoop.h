#pragma once

#include <cstdint>
#include <functional>

#include "engine/TeamSize.h"

namespace corval {

// The log line of a shard that failed: function and message.
struct ShardFailureLine {
    const char* function;
    const char* message;
};

// Calls shard(i) for i = 0 .. work.shards - 1 in one OpenMP parallel loop,
// static schedule, on the team teamSize(work) chooses. A shard fails when it
// returns false or throws; each failed shard logs the line from the thread
// that ran it, and the other shards still run. True when every shard
// succeeded. The one place where shards run in parallel.
bool runShards(const TeamWork& work, const ShardFailureLine& failure,
               const std::function<bool(std::int32_t)>& shard);

} // namespace corval
