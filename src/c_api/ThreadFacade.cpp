/*
 * Keeps one CorvalCodecs per thread in thread-local raw storage and rebuilds it in place when
 * parameters change. Threads share nothing here, so no lock is needed; a returned reference lasts
 * until that thread's next rebuild.
 */
#include "c_api/ThreadFacade.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <omp.h>

namespace corval::c_api {

namespace {

struct KeptFacade {
    corval_params params{};
    std::int32_t max_threads = 0;  // OpenMP's maximum when made, for threads -1
    CorvalCodecs* codecs = nullptr;
    alignas(CorvalCodecs) unsigned char room[sizeof(CorvalCodecs)];
};

// Trivially destructible, so a thread's end runs nothing of ours.
thread_local KeptFacade kept;

bool keeps(corval_params params, std::int32_t max_threads) {
    return kept.codecs != nullptr && kept.params.codec == params.codec &&
           kept.params.threads == params.threads && kept.max_threads == max_threads;
}

} // namespace

CorvalCodecs& facadeFor(corval_params params) {
    // With a fixed thread count this is 0, so a change of OpenMP's maximum forces no rebuild.
    const std::int32_t max_threads = params.threads == -1 ? omp_get_max_threads() : 0;
    if (keeps(params, max_threads))
        return *kept.codecs;
    // The pointer is null until construction succeeds, so a constructor that throws leaves an
    // empty slot and the next call builds afresh.
    if (kept.codecs != nullptr)
        std::destroy_at(std::exchange(kept.codecs, nullptr));
    kept.codecs = ::new (kept.room) CorvalCodecs({params.codec, params.threads});
    kept.params = params;
    kept.max_threads = max_threads;
    return *kept.codecs;
}

CorvalCodecs& anyFacade() {
    return kept.codecs != nullptr ? *kept.codecs : facadeFor(corval_params{CORVAL_CODEC_QOI, 1});
}

} // namespace corval::c_api
