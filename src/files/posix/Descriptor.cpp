#include "files/posix/Descriptor.h"

#include <cerrno>

#include <fcntl.h>

#include "files/FileSystem.h"

namespace corval::files {
namespace {

// Moves all size bytes with call (::read or ::write), calling it again when
// a signal interrupts it before it moves anything.
template <class Byte, class Call>
bool transferWith(Call call, int fd, Byte* data, std::uint64_t size) {
    return transferAll(data, size, [&](Byte* at, std::uint64_t count) {
        ssize_t moved = 0;
        do
            moved = call(fd, at, count);
        while (moved < 0 && errno == EINTR);
        return static_cast<std::int64_t>(moved);
    });
}

} // namespace

bool readExactly(int fd, char* data, std::uint64_t size) { return transferWith(::read, fd, data, size); }

bool writeAll(int fd, const char* data, std::uint64_t size) { return transferWith(::write, fd, data, size); }

bool flushToDevice(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace corval::files
