#include "files/FileLock.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>

namespace corval::files {

// Open file description locks: from Linux 3.15; older kernels refuse the
// command with EINVAL, and flock, which also belongs to the open file, does.
Locking tryLockWholeFile(int fd, LockKind kind) {
    struct flock whole {};
    whole.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however far the file grows
    int result = 0;
    do
        result = ::fcntl(fd, F_OFD_SETLK, &whole);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return Locking::Held;
    if (errno == EAGAIN || errno == EACCES)
        return Locking::Busy;
    if (errno != EINVAL)
        return Locking::Unsupported;
    do
        result = ::flock(fd, (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return Locking::Held;
    return errno == EWOULDBLOCK ? Locking::Busy : Locking::Unsupported;
}

std::int64_t steadyMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void pauseMicroseconds(std::int64_t microseconds) {
    timespec pause{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace corval::files
