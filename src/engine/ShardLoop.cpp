#include "engine/ShardLoop.h"

#include "Journal.h"

namespace corval {

void logShardFailure(const ShardFailureLine& failure) noexcept {
    try {
        Journal::put(failure.function, failure.message);
    } catch (...) {
    }
}

} // namespace corval
