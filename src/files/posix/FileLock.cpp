#include "files/FileLock.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>

namespace corval::files {

namespace {

// 0 or the errno of an open file description lock's command.
int setFileDescriptionLock(int fd, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however far the file grows
    int result = 0;
    do
        result = ::fcntl(fd, F_OFD_SETLK, &whole);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int setFlock(int fd, int operation) {
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

// Open file description locks: from Linux 3.15; older kernels refuse the
// command with EINVAL, and flock, which also belongs to the open file, does.
Locking tryLockWholeFile(int fd, LockKind kind) {
    const int error = setFileDescriptionLock(fd, kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
    if (error == 0)
        return Locking::Held;
    if (error == EAGAIN || error == EACCES)
        return Locking::Busy;
    if (error != EINVAL)
        return Locking::Unsupported;
    const int flock_error = setFlock(fd, (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    if (flock_error == 0)
        return Locking::Held;
    return flock_error == EWOULDBLOCK ? Locking::Busy : Locking::Unsupported;
}

void unlockWholeFile(int fd) {
    if (setFileDescriptionLock(fd, F_UNLCK) == EINVAL)
        setFlock(fd, LOCK_UN);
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
