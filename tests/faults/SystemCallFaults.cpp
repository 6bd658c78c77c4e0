/*
 * Stands between the library and several system calls: each __wrap_ function looks at its switch
 * or hook, then fails with an errno or hands the call to its __real_ counterpart. With the
 * switches at their initial values and no hook set, calls go through with their results unchanged.
 * The switches are atomic and may change while other threads make calls; the hooks are plain
 * function objects without such protection.
 */
#include "SystemCallFaults.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corval::test {

std::atomic<bool> refuse_unnamed_files{false};
std::atomic<bool> refuse_fallocate{false};
std::function<void()> after_next_fstat;
std::function<void()> before_next_open;
std::function<void()> before_next_ftruncate;
std::atomic<int> ftruncate_delay_microseconds{0};
std::atomic<int> clock_jump_seconds{0};
std::atomic<int> refuse_file_description_locks{0};

} // namespace corval::test

extern "C" {

int __real_openat(int folder, const char* path, int flags, ...);
int __real_fstat(int fd, struct stat* status);
int __real_open(const char* path, int flags, ...);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_ftruncate(int fd, off_t length);
int __real_clock_gettime(clockid_t clock, struct timespec* time);
int __real_fcntl(int fd, int command, ...);

// The mode argument is there only when the flags create a file.
static mode_t modeArgument(int flags, va_list arguments) {
    // O_TMPFILE includes the bit of O_DIRECTORY, so the whole mask is compared; a test for any
    // shared bit would take a plain folder open for a creating one. Reading a mode that was not
    // passed would be undefined.
    const bool creates = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0;
    return creates ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int __wrap_openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if ((flags & O_TMPFILE) == O_TMPFILE && corval::test::refuse_unnamed_files) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_openat(folder, path, flags, mode);
}

int __wrap_fstat(int fd, struct stat* status) {
    // The status is filled before the hook runs, so the caller holds the figures from before
    // whatever the hook changes.
    const int result = __real_fstat(fd, status);
    if (corval::test::after_next_fstat) {
        // The hook is cleared before it runs, so a wrapped call made inside it does not start it
        // again.
        const auto hook = std::exchange(corval::test::after_next_fstat, nullptr);
        hook();
    }
    return result;
}

int __wrap_open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (corval::test::before_next_open) {
        const auto hook = std::exchange(corval::test::before_next_open, nullptr);
        hook();
    }
    return __real_open(path, flags, mode);
}

int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    if (corval::test::refuse_fallocate) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_fallocate(fd, mode, offset, length);
}

int __wrap_ftruncate(int fd, off_t length) {
    if (corval::test::before_next_ftruncate) {
        const auto hook = std::exchange(corval::test::before_next_ftruncate, nullptr);
        hook();
    }
    // The wait comes after the hook and right before the real call, which widens the gap between
    // the caller's earlier steps and the truncation.
    if (const int delay = corval::test::ftruncate_delay_microseconds; delay > 0)
        ::usleep(static_cast<useconds_t>(delay));
    return __real_ftruncate(fd, length);
}

int __wrap_clock_gettime(clockid_t clock, struct timespec* time) {
    static std::atomic<long> ahead_seconds{0};
    const int result = __real_clock_gettime(clock, time);
    // The sum grows with each reading and is shared by all threads: with a jump of 5, three
    // readings are 5, 10 and 15 seconds ahead. Other clocks and failed readings stay untouched.
    if (const int jump = corval::test::clock_jump_seconds; jump > 0 && clock == CLOCK_MONOTONIC && result == 0)
        time->tv_sec += ahead_seconds += jump;
    return result;
}

// The third argument is an int or a pointer, as the command says; both are
// passed on as the word they came in.
int __wrap_fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    // The switch is read once, so the value tested is also the one that goes into errno. Other
    // commands pass through even while it is set.
    if (const int refusal = corval::test::refuse_file_description_locks;
        refusal != 0 && (command == F_OFD_SETLK || command == F_OFD_SETLKW)) {
        errno = refusal;
        return -1;
    }
    return __real_fcntl(fd, command, argument);
}

} // extern "C"
