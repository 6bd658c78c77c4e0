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

WholeFileLock::WholeFileLock(NativeFile file, LockKind kind) : file_(file) {
    const std::int64_t deadline = steadyMicroseconds() + std::int64_t{kLockWaitSeconds} * 1000000;
    for (std::int64_t pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
        locking_ = tryLockWholeFile(file, kind);
        if (locking_ != Locking::Busy || steadyMicroseconds() >= deadline)
            return;
        pauseMicroseconds(pause);
    }
}

WholeFileLock::~WholeFileLock() {
    if (locking_ == Locking::Held)
        unlockWholeFile(file_);
}

} // namespace corval::files
