#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/OwnedBytes.h"
#include "files/FileSystem.h"
#include "files/FileLock.h"
#include "files/posix/Descriptor.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

bool sameContentMarks(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

LoadedFile loadWholeFile(const fs::path& path) {
    // Non-blocking, so that a FIFO is refused instead of waited on.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file)
        return {errno == ENOENT || errno == ENOTDIR ? LoadStatus::Missing : LoadStatus::OpenFailed, {}, 0};
    // Waits for a save that writes into the file to finish; a save that
    // replaces it leaves this one as it is.
    const WholeFileLock lock(file.get(), LockKind::Shared);
    if (lock.busy())
        return {LoadStatus::ReadFailed, {}, 0};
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

} // namespace corval::files
