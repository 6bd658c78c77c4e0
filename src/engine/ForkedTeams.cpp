#include "engine/ForkedTeams.h"

#include <atomic>
#include <mutex>

#include <omp.h>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace corval {

#ifndef _WIN32

namespace {

void endIdleTeam() { omp_pause_resource_all(omp_pause_soft); }

bool endIdleTeamBeforeForks() { return pthread_atfork(endIdleTeam, nullptr, nullptr) == 0; }

} // namespace

#endif

void endIdleTeamAtEveryFork() {
#ifndef _WIN32
    // pthread_atfork fails only for want of memory: then the next loop asks again.
    static std::atomic<bool> registered{false};
    static std::mutex registering;
    if (registered.load(std::memory_order_acquire))
        return;
    const std::lock_guard lock(registering);
    if (!registered.load(std::memory_order_relaxed) && endIdleTeamBeforeForks())
        registered.store(true, std::memory_order_release);
#endif
}

} // namespace corval
