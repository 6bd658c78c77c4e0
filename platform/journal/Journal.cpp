#include "Journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// One lock for every file: a whole line, formatted before the lock is taken,
// is one step for every other thread, so lines never mix. The streams stay
// open (reopening per line costs more than the encode of a small image);
// each line is flushed, so it is in the file when put returns.
struct Sink {
    std::mutex mutex;
    std::map<std::filesystem::path, std::ofstream> files;
};

// Never destroyed: objects with static storage may still log or sync from
// their destructors at exit, after a function-local static would be gone.
// Every line is flushed when written, so nothing is lost.
Sink& sink() {
    static Sink* const instance = new Sink;
    return *instance;
}

// The open stream for the file, or null when it cannot be opened now; a later
// call tries again. Streams are kept by absolute path, so a relative path
// follows the working folder as it is at each call.
std::ofstream* streamFor(Sink& sink, const std::filesystem::path& path) {
    if (const auto found = sink.files.find(path); found != sink.files.end())
        return &found->second;
    std::error_code ignored;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out.is_open())
        return nullptr;
    return &sink.files.emplace(path, std::move(out)).first->second;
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
        const std::filesystem::path path = std::filesystem::absolute(file);
        Sink& journal = sink();
        const std::lock_guard<std::mutex> lock(journal.mutex);
        std::ofstream* out = streamFor(journal, path);
        if (out == nullptr)
            return;
        out->write(line.data(), static_cast<std::streamsize>(line.size()));
        out->flush();
        if (!out->good())
            journal.files.erase(path);  // reopened by the next line
    } catch (...) {
        // A log that cannot be written must never break its caller.
    }
}

void Journal::sync() {
    try {
        Sink& journal = sink();
        const std::lock_guard<std::mutex> lock(journal.mutex);
        for (auto& [file, out] : journal.files)
            out.flush();
    } catch (...) {
    }
}
