#pragma once

#include <cstdint>

// Locks between saves and loads of one file that is written in place: a save
// holds the whole file exclusively from its reservation to its flush, a load
// holds it shared while it reads, so that a load never takes half of one
// save and no save cuts another's bytes short. The lock belongs to the open
// file (descriptor or handle), so two threads of one process exclude each
// other as two processes do, and it goes when the file is closed.
namespace corval::files {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;
#endif

enum class LockKind { Shared, Exclusive };

enum class Locking {
    Held,
    Busy,         // another save or load held it for the whole wait
    Unsupported,  // the file system keeps no locks; the caller goes on without
};

// Long enough for another save of a large file to a slow disk; beyond that a
// save or load fails rather than hang behind a stuck writer.
inline constexpr int kLockWaitSeconds = 30;

// Waits at most kLockWaitSeconds for the lock on all of the file.
Locking lockWholeFile(NativeFile file, LockKind kind);

// What each platform gives lockWholeFile: one attempt that does not wait, a
// clock that only goes forward, and a pause.
Locking tryLockWholeFile(NativeFile file, LockKind kind);
std::int64_t steadyMicroseconds();
void pauseMicroseconds(std::int64_t microseconds);

} // namespace corval::files
