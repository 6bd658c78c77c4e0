#include "files/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/OwnedBytes.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // The last chance for a file system to report a failed write.
    bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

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

bool readExactly(int fd, char* data, std::uint64_t size) { return transferWith(::read, fd, data, size); }

bool writeAll(int fd, const char* data, std::uint64_t size) {
    return transferWith(::write, fd, data, size);
}

// To the device. Pipes and character devices such as /dev/null have nothing
// to flush and say so with EINVAL.
bool flushToDevice(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool sameContentMarks(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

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

// --- save -----------------------------------------------------------------

// Linux follows at most 40 links in one path.
constexpr int kMostLinksFollowed = 40;

// Where a chain of symbolic links ends, which need not exist yet (a link to a
// missing file creates that file), and the last link followed on the way
// (empty when the path is no link).
struct LinkChain {
    fs::path end;
    fs::path last_link;
};

// Nothing for a chain that does not end.
std::optional<LinkChain> followLinks(fs::path path) {
    fs::path last_link;
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
        struct stat entry;
        if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
            return LinkChain{path, last_link};
        std::error_code error;
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            return std::nullopt;
        last_link = path;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Extended attributes (ACLs, capabilities, user data) stay with the old file
// when a new one replaces it. The security label is the exception: the
// system gives every new file one.
bool hasAttributesANewFileLacks(const fs::path& path) {
    const ssize_t length = ::listxattr(path.c_str(), nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<char> names(static_cast<std::size_t>(length));
    const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
    if (got < 0)
        return true;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += std::strlen(&names[at]) + 1)
        if (std::strcmp(&names[at], "security.selinux") != 0)
            return true;
    return false;
}

// Failures that mean this process may not create a file here, as opposed to
// a file system out of room or descriptors.
bool refusedToCreate(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Whether a new file can carry the old one's owner, group and mode: root can
// give it any owner; others only their own, and a group they are in.
bool takeIdentityOf(int fd, const struct stat& old) {
    constexpr mode_t kModeBits = 07777;
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: chown clears the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, old.st_mode & kModeBits) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & kModeBits) == (old.st_mode & kModeBits);
}

// A lock held on a temporary for its whole life: a later save that can take
// the lock knows that the save which made the file is gone. Where the file
// system keeps no locks, no save can take one, and none removes the file.
void lockForLife(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Removes this target's temporaries whose saves were killed, leaving those
// of saves still running (in this or any other process: they hold the lock).
void removeLeftTemporaries(int folder, const std::string& prefix) {
    const int listed = ::dup(folder);
    DIR* const entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
            continue;
        const Descriptor left(
            ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat file;
        if (left && ::fstat(left.get(), &file) == 0 && S_ISREG(file.st_mode) &&
            ::flock(left.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

std::string temporaryName(const std::string& prefix) {
    static std::atomic<std::uint64_t> counter{0};
    return prefix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Tries a few names, as a name left by an earlier process of the same id
// may be taken.
constexpr int kNameAttempts = 16;

// The new file before it takes the target's name: unnamed where the file
// system offers it, so that a killed save leaves nothing behind; otherwise a
// name with the target's temporary prefix.
class Temporary {
public:
    Temporary(int folder, std::string prefix) : folder_(folder), prefix_(std::move(prefix)) {}
    ~Temporary() {
        if (!name_.empty())
            ::unlinkat(folder_, name_.c_str(), 0);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // 0 or the errno of the failed creation.
    int create(mode_t mode) {
        if (!canNameUnnamedFiles())
            return createNamed(mode);
        file_ = Descriptor(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (file_) {
            lockForLife(file_.get());
            return 0;
        }
        if (!unnamedUnsupported(errno))
            return errno;
        return createNamed(mode);
    }

    int fd() const noexcept { return file_.get(); }

    // Gives an unnamed file its temporary name, once its bytes are complete.
    bool name() {
        if (!name_.empty())
            return true;
        const std::string unnamed = "/proc/self/fd/" + std::to_string(file_.get());
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string name = temporaryName(prefix_);
            if (::linkat(AT_FDCWD, unnamed.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name_ = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // Takes the target's name in one step; the old file, if any, goes.
    bool replace(const std::string& target_name) {
        if (::renameat(folder_, name_.c_str(), folder_, target_name.c_str()) != 0)
            return false;
        name_.clear();
        return true;
    }

    bool close() { return file_.close(); }

private:
    // An unnamed file gets its name through its entry under /proc, which a
    // chroot or a container may lack.
    static bool canNameUnnamedFiles() {
        static const bool proc_mounted = ::access("/proc/self/fd", F_OK) == 0;
        return proc_mounted;
    }

    // EISDIR from kernels before O_TMPFILE, EOPNOTSUPP from file systems without it.
    static bool unnamedUnsupported(int error) {
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
    }

    int createNamed(mode_t mode) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string name = temporaryName(prefix_);
            file_ = Descriptor(
                ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!file_) {
                if (errno == EEXIST)
                    continue;
                return errno;
            }
            name_ = name;
            lockForLife(file_.get());
            // A save of the same target may have taken the name for a left
            // one between its creation and the lock: then start again.
            if (stillNamed())
                return 0;
            name_.clear();
        }
        return EEXIST;
    }

    bool stillNamed() const {
        struct stat by_name;
        struct stat by_fd;
        return ::fstatat(folder_, name_.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat(file_.get(), &by_fd) == 0 && sameFile(by_name, by_fd);
    }

    int folder_;
    std::string prefix_;
    Descriptor file_;
    std::string name_;  // empty while unnamed
};

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// A folder that may not be read can still take a new file: it is then
// opened only as a place, and neither listed nor flushed.
Descriptor openFolder(const fs::path& folder) {
    Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened && errno == EACCES)
        opened = Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return opened;
}

// A new, complete and flushed file takes the target's name in one step.
// old is the file it replaces, whose owner, group and mode it takes; null
// for a new target.
Replacement replaceByNewFile(const fs::path& target, const struct stat* old, const char* data,
                             std::uint64_t size) {
    const Descriptor folder = openFolder(folderOf(target));
    if (!folder)
        return Replacement::NotPossible;
    const std::string name = target.filename().string();
    const std::string prefix = temporaryPrefixFor(name);
    removeLeftTemporaries(folder.get(), prefix);

    Temporary temporary(folder.get(), prefix);
    // A new target gets what a plain create gives (the umask applies); a
    // replacement stays private until it has the old file's mode.
    if (const int error = temporary.create(old != nullptr ? 0600 : 0666); error != 0)
        return refusedToCreate(error) ? Replacement::NotPossible : Replacement::OpenFailed;
    if (old != nullptr && !takeIdentityOf(temporary.fd(), *old))
        return Replacement::NotPossible;
    if (!writeAll(temporary.fd(), data, size) || !flushToDevice(temporary.fd()))
        return Replacement::WriteFailed;
    if (!temporary.name())
        return Replacement::OpenFailed;
    if (!temporary.replace(name))
        // A file mounted over its name (EBUSY) takes no rename, only writes.
        return old != nullptr && (errno == EBUSY || errno == EXDEV) ? Replacement::NotPossible
                                                                   : Replacement::OpenFailed;
    const bool closed = temporary.close();
    // The rename itself reaches the disk with the folder.
    flushToDevice(folder.get());
    return closed ? Replacement::Done : Replacement::WriteFailed;
}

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

// The old bytes stay until all new ones are written; only then is the old
// file's longer tail cut off.
bool overwriteRegularFile(int fd, const struct stat& opened, const char* data, std::uint64_t size) {
    return reserveRoom(fd, opened.st_size, size) && writeAll(fd, data, size) &&
           ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

SaveStatus writeThrough(Descriptor file, const struct stat& opened, const char* data, std::uint64_t size) {
    std::optional<SigpipeHeldBack> sigpipe;
    if (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode))
        sigpipe.emplace();
    const bool written = S_ISREG(opened.st_mode) ? overwriteRegularFile(file.get(), opened, data, size)
                                                  : writeAll(file.get(), data, size);
    if (!written || !flushToDevice(file.get()))
        return SaveStatus::WriteFailed;
    return file.close() ? SaveStatus::Saved : SaveStatus::WriteFailed;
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

// Writes into the file that seen describes, as found at path. Nothing when
// the path names another file or none by now, or one that a rename has just
// unlinked: the caller then looks again.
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

// A regular file with one name, without attributes that a new file would
// lack, can be replaced without anyone noticing but for its inode number.
bool replaceable(const fs::path& path, const struct stat& file) {
    return S_ISREG(file.st_mode) && file.st_nlink == 1 && !hasAttributesANewFileLacks(path);
}

// Saves over the file that seen describes, found at the end of the path's
// links: replaced where a new file can be the same file, else written in
// place. Nothing when the caller should look again.
std::optional<SaveStatus> saveOverFile(const LinkChain& chain, const struct stat& seen, const char* data,
                                       std::uint64_t size) {
    if (S_ISDIR(seen.st_mode))
        return SaveStatus::OpenFailed;
    // A rename has just taken the name from this file: the name has another by now.
    if (S_ISREG(seen.st_mode) && seen.st_nlink == 0)
        return std::nullopt;
    if (replaceable(chain.end, seen)) {
        // What the kernel would refuse to a write into the old file is
        // refused to its replacement too: root may replace a file of mode
        // 0444, others may not.
        if (::faccessat(AT_FDCWD, chain.end.c_str(), W_OK, AT_EACCESS) != 0)
            return SaveStatus::OpenFailed;
        const Replacement replacement = replaceByNewFile(chain.end, &seen, data, size);
        if (replacement != Replacement::NotPossible)
            return fromReplacement(replacement);
    }
    return writeInPlace(chain.end, chain, seen, data, size);
}

// How often a save looks at its target again when the file there changed
// between its looks; each time another save or program has just replaced it.
constexpr int kMostLooks = 16;

// One look at what the path names, and the save that follows from it.
// Nothing when the caller should look again.
std::optional<SaveStatus> lookAndSave(const fs::path& path, const LinkChain& chain, const char* data,
                                      std::uint64_t size) {
    struct stat seen;
    if (::stat(chain.end.c_str(), &seen) == 0)
        return saveOverFile(chain, seen, data, size);
    if (errno != ENOENT)
        return SaveStatus::OpenFailed;
    if (::stat(path.c_str(), &seen) != 0)
        return errno == ENOENT ? fromReplacement(replaceByNewFile(chain.end, nullptr, data, size))
                               : SaveStatus::OpenFailed;
    // The links end at a name that is no file's, yet the kernel reaches a
    // file: a pipe, terminal or socket under /proc/self/fd. A regular file
    // has just been created at the end of the links instead.
    if (S_ISREG(seen.st_mode))
        return std::nullopt;
    return writeInPlace(path, chain, seen, data, size);
}

} // namespace

std::optional<fs::path> pathFromNarrow(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    return fs::path(text);
}

LoadedFile loadWholeFile(const fs::path& path) {
    // Non-blocking, so that a FIFO is refused instead of waited on.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file)
        return {errno == ENOENT || errno == ENOTDIR ? LoadStatus::Missing : LoadStatus::OpenFailed, {}, 0};
    struct stat before;
    if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || !clearNonBlocking(file.get()))
        return {LoadStatus::OpenFailed, {}, 0};
    const auto size = static_cast<std::uint64_t>(before.st_size);
    if (size == 0)
        return {LoadStatus::Empty, {}, 0};
    std::shared_ptr<char> data = corval::newCharArray(size);
    struct stat after;
    if (!readExactly(file.get(), data.get(), size) || ::fstat(file.get(), &after) != 0 ||
        !sameContentMarks(before, after))
        return {LoadStatus::ReadFailed, {}, 0};
    return {LoadStatus::Loaded, std::move(data), size};
}

SaveStatus saveWholeFile(const fs::path& path, const char* data, std::uint64_t size) {
    const std::optional<LinkChain> chain = followLinks(path);
    if (!chain)
        return SaveStatus::OpenFailed;
    for (int look = 0; look < kMostLooks; ++look)
        if (const std::optional<SaveStatus> saved = lookAndSave(path, *chain, data, size))
            return *saved;
    return SaveStatus::OpenFailed;
}

} // namespace corval::files
