#include "files/posix/ReplaceByRename.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/posix/Descriptor.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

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

} // namespace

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

} // namespace corval::files
