/*
 * Remembers how long the log file is at construction and later reads only what lies beyond that
 * offset. Both the constructor and rawLines sync the journal first, so lines logged earlier fall
 * before the offset and new ones are in the file when it is read. lines parses what rawLines
 * returns, and messages filters what lines returns; nothing is cached, so each call reads the file
 * afresh.
 */
#include "support/LogCapture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "Journal.h"

namespace corval::test {

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.function << ": " << line.message;
}

// The sink writes lines in batches: sync first, so the file holds every line
// logged so far.
LogCapture::LogCapture(std::string path) : path_(std::move(path)) {
    Journal::sync();
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    // A log that does not exist yet counts as length 0, so everything later written to it is new.
    start_ = error ? 0 : size;
}

std::vector<std::string> LogCapture::rawLines() const {
    Journal::sync();
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::vector<LogLine> LogCapture::lines() const {
    std::vector<LogLine> result;
    for (const std::string& raw : rawLines()) {
        // "<date> <time> [<thread>] <function>: <message>"
        const auto afterThread = raw.find("] ");
        const auto colon = raw.find(": ", afterThread);
        if (afterThread == std::string::npos || colon == std::string::npos)
            continue;
        // For "d t [7] f: m", afterThread is 6 and colon is 9: the function is the 1 character
        // from 8, the message starts at 11.
        result.push_back({raw.substr(afterThread + 2, colon - afterThread - 2), raw.substr(colon + 2)});
    }
    return result;
}

std::vector<std::string> LogCapture::messages(const std::string& function) const {
    std::vector<std::string> result;
    for (const LogLine& line : lines())
        if (line.function == function)
            result.push_back(line.message);
    return result;
}

void changeWorkingFolder(const std::filesystem::path& folder) {
    std::filesystem::current_path(folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace corval::test
