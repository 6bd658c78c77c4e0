#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corval::test {

inline constexpr const char* kLibraryLog = "DebugMessage/CorvalCodecs.log";

struct LogLine {
    std::string function;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);

// Lines the library appends to its log (in the working folder) from the
// moment of construction on, split into function and message.
class LogCapture {
public:
    explicit LogCapture(std::string path = kLibraryLog);

    std::vector<LogLine> lines() const;
    // Messages of the lines logged under one function, in order.
    std::vector<std::string> messages(const std::string& function) const;
    // The raw text of the new lines, for layout checks.
    std::vector<std::string> rawLines() const;

private:
    std::string path_;
    std::uintmax_t start_;
};

// Makes folder the working folder and waits out the moment a thread goes on
// logging into the previous folder's log: the sink reads the folder again at
// most once a millisecond.
void changeWorkingFolder(const std::filesystem::path& folder);

} // namespace corval::test
