#include "engine/ForkedTeams.h"

#include <omp.h>

#ifndef _WIN32
#  include <atomic>
#  include <mutex>

#  include <pthread.h>
#endif

namespace corval {

#ifndef _WIN32

namespace {

void endIdleTeam() { omp_pause_resource_all(omp_pause_soft); }

} // namespace

void endIdleTeamAtEveryFork() {
    // pthread_atfork fails only for want of memory: then the next loop asks again.
    static std::atomic<bool> registered{false};
    static std::mutex registering;
    if (registered.load(std::memory_order_acquire))
        return;
    const std::lock_guard lock(registering);
    if (!registered.load(std::memory_order_relaxed) &&
        pthread_atfork(endIdleTeam, nullptr, nullptr) == 0)
        registered.store(true, std::memory_order_release);
}

#else

void endIdleTeamAtEveryFork() {}

#endif

} // namespace corval
