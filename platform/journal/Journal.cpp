#include "Journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// One lock for all files: lines are short and rare, and a single lock makes
// the whole line, open to close, one step for every other thread.
std::mutex& journalMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char withMillis[40];
    std::snprintf(withMillis, sizeof withMillis, "%.*s.%03d", static_cast<int>(length), text,
                  static_cast<int>(millis));
    return withMillis;
}

std::string formatLine(const std::string& function, const std::string& message) {
    std::ostringstream line;
    line << timestampNow() << " [" << std::this_thread::get_id() << "] " << function << ": "
         << message << '\n';
    return line.str();
}

} // namespace

void Journal::put(const std::string& file, const std::string& function,
                  const std::string& message) {
    try {
        const std::string line = formatLine(function, message);
        const std::filesystem::path path(file);
        const std::lock_guard<std::mutex> lock(journalMutex());
        std::error_code ignored;
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path(), ignored);
        // Opened per line, in append mode: a log that was moved or deleted
        // between calls is simply created anew, and each line is on disk
        // (as far as the OS goes) when put returns.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    } catch (...) {
        // A log that cannot be written must never break its caller.
    }
}

void Journal::sync() {
    // put() closes its file before it returns, so waiting for any put in
    // progress is all that is left to do.
    try {
        const std::lock_guard<std::mutex> lock(journalMutex());
    } catch (...) {
    }
}
