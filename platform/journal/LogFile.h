#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "LogFileSystem.h"

namespace journal {

// The log at one path. Each batch of lines goes to the regular file that is
// at the path when the batch is written: the file held open is checked
// against the path first, and a log that was renamed, removed or replaced is
// let go for the file at the path now. Past kMaxBytes the file is renamed to
// the path with ".1" added (replacing an older one) and a new one is begun.
// A log that cannot be opened is tried again once a second at most; the
// batches between are dropped.
class LogFile {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;
    static constexpr Clock::duration kRetryInterval = std::chrono::seconds(1);

    explicit LogFile(NativePath path) : path_(std::move(path)) {}
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends whole lines in one write.
    void append(std::string_view lines, Clock::time_point now);
    void close();

private:
    // The size of the file at the path, if it still is the one held open.
    std::optional<std::uint64_t> sizeIfStillAtPath() const;
    bool open(Clock::time_point now);
    bool startNewFile(Clock::time_point now);
    void giveUpUntilRetry(Clock::time_point now);

    NativePath path_;
    OpenedLog open_;
    Clock::time_point retry_after_{};
};

}  // namespace journal
