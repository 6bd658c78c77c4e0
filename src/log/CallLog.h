#pragma once

#include <string>

namespace corval {

// While it lives, the lines its thread logs through Journal::put(function,
// message) go to "DebugMessage/CorvalCodecs.log" in the working folder of the
// moment it was made. Finding the working folder is a system call, about as
// costly as the rest of a line; an encode logs a line for every shard, so one
// look per call instead of one per line keeps many shards of a small image
// cheap. Calls made inside another call's lifetime keep the outer folder.
class CallLog {
public:
    CallLog() noexcept;
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

private:
    std::string file_;
};

} // namespace corval
