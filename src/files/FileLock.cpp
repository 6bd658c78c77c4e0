#include "files/FileLock.h"

#include <algorithm>

namespace corval::files {
namespace {

// The systems offer no bounded wait for a lock, so the wait is a poll: short
// pauses at first, as most saves hold the lock for milliseconds, and never
// more than a few milliseconds, so that a waiter is not left behind by the
// others.
constexpr std::int64_t kFirstPause = 50;
constexpr std::int64_t kLongestPause = 4000;

} // namespace

Locking lockWholeFile(NativeFile file, LockKind kind) {
    const std::int64_t deadline = steadyMicroseconds() + std::int64_t{kLockWaitSeconds} * 1000000;
    for (std::int64_t pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
        const Locking attempt = tryLockWholeFile(file, kind);
        if (attempt != Locking::Busy || steadyMicroseconds() >= deadline)
            return attempt;
        pauseMicroseconds(pause);
    }
}

} // namespace corval::files
