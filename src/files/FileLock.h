#pragma once

#include <cstdint>

// Locks between saves and loads of one file that is written in place: a save
// holds the whole file exclusively from its reservation to its flush, a load
// holds it shared while it reads, so that a load never takes half of one
// save and no save cuts another's bytes short. The lock belongs to the open
// file (descriptor or handle), so two threads of one process exclude each
// other as two processes do; a killed process's locks go with its files.
namespace corval::files {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;
#endif

enum class LockKind { Shared, Exclusive };

enum class Locking {
    Held,
    Busy,
    Unsupported,  // the file system keeps no locks; the caller goes on without
};

// Long enough for another save of a large file to a slow disk; beyond that a
// save or load fails rather than hang behind a stuck writer.
inline constexpr int kLockWaitSeconds = 30;

// The lock on all of a file, waited for at most kLockWaitSeconds, for as long
// as this lives. It is given back explicitly, before the file is closed: a
// process forked meanwhile holds a copy of the descriptor, which would keep
// a lock that only the close ends for as long as that process lives.
class WholeFileLock {
public:
    WholeFileLock(NativeFile file, LockKind kind);
    ~WholeFileLock();
    WholeFileLock(const WholeFileLock&) = delete;
    WholeFileLock& operator=(const WholeFileLock&) = delete;

    // Another save or load held the file for the whole wait.
    bool busy() const noexcept { return locking_ == Locking::Busy; }

private:
    NativeFile file_;
    Locking locking_;
};

// What each platform gives WholeFileLock: one attempt that does not wait,
// the unlock, a clock that only goes forward, and a pause.
Locking tryLockWholeFile(NativeFile file, LockKind kind);
void unlockWholeFile(NativeFile file);
std::int64_t steadyMicroseconds();
void pauseMicroseconds(std::int64_t microseconds);

} // namespace corval::files
