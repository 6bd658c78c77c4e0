#include "files/FileLock.h"

#include <type_traits>

#include "files/windows/Handle.h"

namespace corval::files {

static_assert(std::is_same_v<NativeFile, HANDLE>);

// A byte-range lock over every byte the file can have. Windows enforces it:
// while it is held exclusively, other handles can neither read nor write.
Locking tryLockWholeFile(HANDLE file, LockKind kind) {
    OVERLAPPED from_start{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &from_start))
        return Locking::Held;
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? Locking::Busy : Locking::Unsupported;
}

void unlockWholeFile(HANDLE file) {
    OVERLAPPED from_start{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from_start);
}

std::int64_t steadyMicroseconds() { return static_cast<std::int64_t>(::GetTickCount64()) * 1000; }

void pauseMicroseconds(std::int64_t microseconds) {
    ::Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}

} // namespace corval::files
