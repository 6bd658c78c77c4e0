#include "files/posix/WriteInPlace.h"

#include <charconv>
#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "files/FileLock.h"
#include "files/posix/Descriptor.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

// Writing into a FIFO whose reader has gone raises SIGPIPE, whose default
// ends the process. While this lives the calling thread holds SIGPIPE
// blocked, and a SIGPIPE that the write raised is taken away again, so the
// write just fails with EPIPE.
class SigpipeHeldBack {
public:
    SigpipeHeldBack() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }
    ~SigpipeHeldBack() {
        sigset_t pending;
        sigpending(&pending);
        if (!already_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t sigpipe_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

// 0 or the errno of fallocate's failure to allocate the file's first length
// bytes, which makes the file that long where it is shorter.
int allocateFromStart(int fd, off_t length) {
    int result = 0;
    do
        result = ::fallocate(fd, 0, 0, length);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Room for size bytes before any old byte is overwritten, so that a full
// disk or a file-size limit fails here and leaves the old file whole. Where
// the file system has no fallocate, posix_fallocate makes the room past the
// old end by writing there (the old bytes need none). What a failed
// reservation added goes again. Where no room can be reserved at all, the
// write goes ahead without it.
bool reserveRoom(int fd, off_t old_size, std::uint64_t size) {
    const auto length = static_cast<off_t>(size);
    int error = allocateFromStart(fd, length);
    if (error == EOPNOTSUPP && length > old_size)
        error = ::posix_fallocate(fd, old_size, length - old_size);
    if (error == 0)
        return true;
    ::ftruncate(fd, old_size);
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

SaveStatus closeFlushed(Descriptor file, bool written_and_flushed) {
    return written_and_flushed && file.close() ? SaveStatus::Saved : SaveStatus::WriteFailed;
}

// The old bytes stay until all new ones are written; only then is the old
// file's longer tail cut off. All of it happens under the file's lock, and
// from the size that the file has once the lock is held: a save that held
// it before may have changed it.
SaveStatus overwriteRegularFile(Descriptor file, const char* data, std::uint64_t size) {
    bool written_and_flushed = false;
    {
        const WholeFileLock lock(file.get(), LockKind::Exclusive);
        if (lock.busy())
            return SaveStatus::OpenFailed;
        struct stat locked;
        if (::fstat(file.get(), &locked) != 0)
            return SaveStatus::OpenFailed;
        written_and_flushed = reserveRoom(file.get(), locked.st_size, size) && writeAll(file.get(), data, size) &&
                              ::ftruncate(file.get(), static_cast<off_t>(size)) == 0 && flushToDevice(file.get());
    }
    return closeFlushed(std::move(file), written_and_flushed);
}

SaveStatus writeThrough(Descriptor file, const struct stat& opened, const char* data, std::uint64_t size) {
    if (S_ISREG(opened.st_mode))
        return overwriteRegularFile(std::move(file), data, size);
    std::optional<SigpipeHeldBack> sigpipe;
    if (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode))
        sigpipe.emplace();
    const bool written_and_flushed = writeAll(file.get(), data, size) && flushToDevice(file.get());
    return closeFlushed(std::move(file), written_and_flushed);
}

// A socket cannot be opened by a name: its link under /proc/self/fd refuses
// with ENXIO. When that link is one of this process's own descriptors
// (/dev/stdout, /proc/self/fd/N), a copy of the descriptor is the way in. The
// copy shares the descriptor's flags, which stay as the caller set them.
Descriptor ownDescriptorNamedBy(const fs::path& link, const struct stat& seen) {
    const std::string name = link.filename().string();
    int number = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    struct stat own;
    if (name.empty() || error != std::errc() || end != name.data() + name.size() || ::fstat(number, &own) != 0 ||
        !sameFile(own, seen))
        return Descriptor();
    return Descriptor(::fcntl(number, F_DUPFD_CLOEXEC, 0));
}

} // namespace

std::optional<SaveStatus> writeInPlace(const fs::path& path, const LinkChain& chain, const struct stat& seen,
                                       const char* data, std::uint64_t size) {
    // Non-blocking, so that a FIFO without a reader refuses at once instead
    // of waiting for one; the writes then block as for any writer. Without
    // O_TRUNC: nothing changes before the opened file is known to be the one
    // inspected.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file && errno == ENXIO && S_ISSOCK(seen.st_mode)) {
        file = ownDescriptorNamedBy(chain.last_link, seen);
        if (!file)
            return SaveStatus::OpenFailed;
        return writeThrough(std::move(file), seen, data, size);
    }
    if (!file && errno == ENOENT)
        return std::nullopt;
    struct stat opened;
    if (!file || ::fstat(file.get(), &opened) != 0)
        return SaveStatus::OpenFailed;
    if (!sameFile(opened, seen) || (S_ISREG(opened.st_mode) && opened.st_nlink == 0))
        return std::nullopt;
    if (!clearNonBlocking(file.get()))
        return SaveStatus::OpenFailed;
    return writeThrough(std::move(file), opened, data, size);
}

} // namespace corval::files
