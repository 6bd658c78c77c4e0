#include <filesystem>

#include "Journal.h"
#include "log/CallLog.h"

namespace {

// Made once and never destroyed: a destructor at exit may still log.
const std::string& relativeLogFile() {
    static const std::string* const file = new std::string("DebugMessage/CorvalCodecs.log");
    return *file;
}

// The log file of the call under way on this thread, if any. A plain pointer,
// so that a line logged after the thread's own objects are gone is still safe.
thread_local const std::string* call_log_file = nullptr;

// Empty when the working folder cannot be named (it was removed): each line
// then tries for itself, as without a call.
std::string absoluteLogFile() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error)
        return {};
    // UTF-8 on every platform, as Journal reads its paths.
    const std::u8string text = (folder / relativeLogFile()).u8string();
    return {text.begin(), text.end()};
}

} // namespace

corval::CallLog::CallLog() noexcept {
    if (call_log_file != nullptr)
        return;
    try {
        file_ = absoluteLogFile();
    } catch (...) {
        return;  // without memory for the path, each line resolves its own
    }
    if (!file_.empty())
        call_log_file = &file_;
}

corval::CallLog::~CallLog() {
    if (call_log_file == &file_)
        call_log_file = nullptr;
}

void Journal::put(const std::string& function, const std::string& message) {
    put(call_log_file != nullptr ? *call_log_file : relativeLogFile(), function, message);
}

Journal& Journal::operator=(const Journal&) = default;
Journal& Journal::operator=(Journal&&) = default;
