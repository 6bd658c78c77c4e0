#include "SystemCallFaults.h"

#include <cerrno>
#include <cstdarg>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace corval::test {

std::atomic<bool> refuse_unnamed_files{false};
std::function<void()> after_next_fstat;

} // namespace corval::test

extern "C" {

int __real_openat(int folder, const char* path, int flags, ...);
int __real_fstat(int fd, struct stat* status);

int __wrap_openat(int folder, const char* path, int flags, ...) {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    mode_t mode = 0;
    if (unnamed || (flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (unnamed && corval::test::refuse_unnamed_files) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_openat(folder, path, flags, mode);
}

int __wrap_fstat(int fd, struct stat* status) {
    const int result = __real_fstat(fd, status);
    if (corval::test::after_next_fstat) {
        const auto hook = std::exchange(corval::test::after_next_fstat, nullptr);
        hook();
    }
    return result;
}

} // extern "C"
