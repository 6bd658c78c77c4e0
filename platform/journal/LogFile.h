#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "LogFileSystem.h"

namespace journal {

// The log at one path, which other processes may append to at the same time.
// Each batch of lines goes to the regular file that is at the path when the
// batch is written: under the file's advisory lock, the file held open is
// checked against the path, and a log that was renamed, removed or replaced
// is let go for the file at the path now, with the same lines. Past kMaxBytes
// the file is renamed to the path with ".1" added (replacing an older one)
// and a new one is begun; measuring, renaming and appending under the lock
// keep two processes from both rotating, or from rotating the new log. A log
// that cannot be opened is tried again once a second at most; the batches
// between are dropped.
class LogFile {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;
    static constexpr Clock::duration kRetryInterval = std::chrono::seconds(1);
    // Another process holds the lock for one batch; one stopped while it
    // holds it is waited for this long, then the lock goes without.
    static constexpr Clock::duration kLockPatience = std::chrono::seconds(2);

    explicit LogFile(NativePath path) : path_(std::move(path)) {}
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends whole lines in one write.
    void append(std::string_view lines, Clock::time_point now);
    void close();

private:
    enum class Outcome { written, moved, failed };

    Outcome appendToOpenFile(std::string_view lines);
    bool open(Clock::time_point now);
    void giveUpUntilRetry(Clock::time_point now);

    NativePath path_;
    OpenedLog open_;
    Clock::time_point retry_after_{};
};

}  // namespace journal
