#include "LogFile.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "StampOrder.h"

namespace journal {

namespace {

NativePath rotatedPath(const NativePath& path) {
    std::filesystem::path rotated(path);
    rotated += ".1";
    return rotated.native();
}

// The log's lock for as long as it lives, if it can be had within
// LogFile::kLockPatience; without it (a file system without locks, a
// process stopped while it holds the lock) the batch goes on unlocked.
class LockOnLog {
public:
    explicit LockOnLog(Handle handle) : handle_(handle), held_(waitForLock(handle)) {}
    ~LockOnLog() {
        if (held_)
            unlock(handle_);
    }
    LockOnLog(const LockOnLog&) = delete;
    LockOnLog& operator=(const LockOnLog&) = delete;

private:
    static bool waitForLock(Handle handle) {
        const auto give_up = LogFile::Clock::now() + LogFile::kLockPatience;
        auto pause = std::chrono::microseconds(20);
        for (;;) {
            const LockAttempt attempt = tryLock(handle);
            if (attempt != LockAttempt::busy)
                return attempt == LockAttempt::held;
            if (LogFile::Clock::now() >= give_up)
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
        }
    }

    Handle handle_;
    bool held_;
};

// The end of the log read for the stamp of its last line: lines are rarely
// longer.
constexpr std::uint64_t kEndRead = 4096;

// The stamp of the last line of a file of the size given.
std::optional<std::string> lastStampOf(Handle file, std::uint64_t size) {
    if (size == 0)
        return std::nullopt;
    char end[kEndRead];
    const std::uint64_t from = size > kEndRead ? size - kEndRead : 0;
    const std::size_t read = readAt(file, from, end, static_cast<std::size_t>(size - from));
    return lastStampIn(std::string_view(end, read), from == 0);
}

// The stamp that lines added to the log must not go below: its last line's,
// or, while it is empty, the last of the log it replaced at a rotation. No
// process adds to that one after the rotation, since each checks under the
// lock that its file is still the one at the path.
std::optional<std::string> floorFor(Handle log, std::uint64_t size, const NativePath& path) {
    if (size > 0)
        return lastStampOf(log, size);
    const std::optional<OpenedForRead> replaced = openRegularForRead(rotatedPath(path));
    if (!replaced)
        return std::nullopt;
    std::optional<std::string> last = lastStampOf(replaced->handle, replaced->size);
    closeHandle(replaced->handle);
    return last;
}

// The lines as they go after the floor: another process may have written
// lines stamped later than the first of these since they were stamped, and
// the earlier stamps are raised to its.
std::string_view inOrderAfter(const std::optional<std::string>& floor, std::string_view lines,
                              std::string& raised) {
    if (!floor || lines.compare(0, kStampLength, *floor) >= 0)
        return lines;
    raised.assign(lines);
    raiseStamps(raised, *floor);
    return raised;
}

// Rounds of reopening one batch may take: each begins with a file that
// another process has rotated or replaced since it was opened.
constexpr int kReopenings = 4;

}  // namespace

void LogFile::append(std::string_view lines, Clock::time_point now) {
    for (int round = 0; round < kReopenings; ++round) {
        if (open_.handle == kNoHandle && !open(now))
            return;
        switch (appendToOpenFile(lines)) {
        case Outcome::written:
            if (!kLogsStayOpen)
                close();
            return;
        case Outcome::failed:
            giveUpUntilRetry(now);
            return;
        case Outcome::moved:
            close();  // and the same lines go to the file at the path now
            break;
        }
    }
}

void LogFile::close() {
    if (open_.handle != kNoHandle)
        closeHandle(open_.handle);
    open_ = {};
}

// Under the lock no other process writes to the file or renames it, so the
// size measured is the size the lines are added to, the file renamed to
// ".1" is the one measured, and its last line is the one the lines follow,
// in this file or, after a rotation, in the new one.
LogFile::Outcome LogFile::appendToOpenFile(std::string_view lines) {
    const LockOnLog lock(open_.handle);
    const std::optional<FileAtPath> here = fileAtPath(path_);
    if (!here || here->id != open_.id)
        return Outcome::moved;
    if (here->size > 0 && here->size + lines.size() > kMaxBytes)
        return renameOver(path_, rotatedPath(path_)) ? Outcome::moved : Outcome::failed;
    std::string raised;
    const std::optional<std::string> floor = floorFor(open_.handle, here->size, path_);
    return appendAll(open_.handle, inOrderAfter(floor, lines, raised)) ? Outcome::written : Outcome::failed;
}

bool LogFile::open(Clock::time_point now) {
    if (now < retry_after_)
        return false;
    std::optional<OpenedLog> opened = openRegularForAppend(path_);
    if (!opened) {
        // The folder may be missing (never made, or removed since), and may
        // be made by another process meanwhile, which is as good.
        const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        std::error_code error;
        if (!folder.empty()) {
            std::filesystem::create_directories(folder, error);
            if (!error)
                opened = openRegularForAppend(path_);
        }
    }
    if (!opened) {
        retry_after_ = now + kRetryInterval;
        return false;
    }
    open_ = *opened;
    return true;
}

void LogFile::giveUpUntilRetry(Clock::time_point now) {
    close();
    retry_after_ = now + kRetryInterval;
}

}  // namespace journal
