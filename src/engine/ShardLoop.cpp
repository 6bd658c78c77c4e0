/*
 * Logs a shard's failure and sizes the team for the loop template.
 */
#include "engine/ShardLoop.h"

#include "Journal.h"
#include "engine/ForkedTeams.h"

namespace corval {

void logShardFailure(const ShardFailureLine& failure) noexcept {
    // An exception leaving this noexcept function would end the process.
    try {
        Journal::put(failure.function, failure.message);
    } catch (...) {
    }
}

std::int32_t teamForLoop(const TeamWork& work) {
    endIdleTeamAtEveryFork();
    return teamSize(work);
}

} // namespace corval
