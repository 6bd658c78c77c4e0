#include "LogFile.h"

#include <filesystem>
#include <system_error>

namespace journal {

namespace {

NativePath rotatedPath(const NativePath& path) {
    std::filesystem::path rotated(path);
    rotated += ".1";
    return rotated.native();
}

}  // namespace

void LogFile::append(std::string_view lines, Clock::time_point now) {
    std::optional<std::uint64_t> size;
    if (open_.handle != kNoHandle && !(size = sizeIfStillAtPath()))
        close();
    if (open_.handle == kNoHandle) {
        if (!open(now))
            return;
        size = open_.size;
    }
    if (*size > 0 && *size + lines.size() > kMaxBytes && !startNewFile(now))
        return;
    if (!appendAll(open_.handle, lines))
        giveUpUntilRetry(now);
    else if (!kLogsStayOpen)
        close();
}

void LogFile::close() {
    if (open_.handle != kNoHandle)
        closeHandle(open_.handle);
    open_ = {};
}

std::optional<std::uint64_t> LogFile::sizeIfStillAtPath() const {
    const std::optional<FileAtPath> here = fileAtPath(path_);
    if (!here || here->id != open_.id)
        return std::nullopt;
    return here->size;
}

bool LogFile::open(Clock::time_point now) {
    if (now < retry_after_)
        return false;
    std::optional<OpenedLog> opened = openRegularForAppend(path_);
    if (!opened) {
        // The folder may be missing (never made, or removed since).
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        if (!folder.empty() && std::filesystem::create_directories(folder, ignored))
            opened = openRegularForAppend(path_);
    }
    if (!opened) {
        retry_after_ = now + kRetryInterval;
        return false;
    }
    open_ = *opened;
    return true;
}

// The file at the path is the one held open (just checked): it moves aside
// as the one older log, and the lines go on in a new file.
bool LogFile::startNewFile(Clock::time_point now) {
    if (!renameOver(path_, rotatedPath(path_))) {
        giveUpUntilRetry(now);
        return false;
    }
    close();
    return open(now);
}

void LogFile::giveUpUntilRetry(Clock::time_point now) {
    close();
    retry_after_ = now + kRetryInterval;
}

}  // namespace journal
