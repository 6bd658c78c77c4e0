// Processes that log into one working folder at once (tool batches, a
// cluster's workers on one machine): what the log keeps when they rotate it,
// and the order of its time stamps. The processes are journal_writer.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include "journal_test_lines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using corval::test::fileLines;

constexpr std::uintmax_t kLogBound = std::uintmax_t{64} << 20;

// Starts one writer per argument list, all at once in the folder, and waits
// for every one.
void runWriters(const fs::path& folder, const std::vector<std::vector<std::string>>& writers) {
    std::vector<pid_t> started;
    for (const std::vector<std::string>& arguments : writers) {
        std::vector<std::string> words = {JOURNAL_WRITER, folder.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, JOURNAL_WRITER, nullptr, nullptr, argv.data(), environ), 0);
        started.push_back(child);
    }
    for (const pid_t child : started) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
}

fs::path logIn(const fs::path& folder) { return folder / "DebugMessage" / "CorvalCodecs.log"; }

struct WriterLine {
    std::string writer;  // "<name>.<thread>"
    int number = -1;
};

// "<stamp> [<thread>] writer: <name>.<thread> <number> xxx..."
WriterLine parse(const std::string& line) {
    constexpr std::string_view kFunction = "] writer: ";
    const std::size_t start = line.find(kFunction);
    if (start == std::string::npos)
        return {};
    const std::size_t writer = start + kFunction.size();
    const std::size_t blank = line.find(' ', writer);
    if (blank == std::string::npos)
        return {};
    return {line.substr(writer, blank - writer), std::atoi(line.c_str() + blank + 1)};
}

// "2026-01-31 12:00:00.123": fixed width, so text order is time order.
constexpr std::size_t kStamp = 23;

// The first line whose stamp is earlier than the one before, with both
// stamps; empty when there is none.
std::string firstStepBack(const std::vector<std::string>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].compare(0, kStamp, lines[i - 1], 0, kStamp) < 0)
            return "line " + std::to_string(i) + " steps back: " + lines[i - 1].substr(0, kStamp) + " then " +
                   lines[i].substr(0, kStamp);
    return {};
}

// Three processes of four threads, each thread 75,000 lines, about 200 MB in
// all: the log rotates two or three times while they write. Rotation drops
// the oldest lines only: what is left of each thread's lines is an unbroken
// run up to its last line (a thread that ended early may have had all of
// its lines in a file rotated away since), and neither file passes the bound.
// The new log goes on in time order from the end of the one it replaced,
// whichever process rotated and whichever wrote first into the new one.
TEST(JournalProcesses, RotationKeepsEveryLineNewerThanOneKept) {
    const fs::path folder = fs::absolute("shared_rotation");
    fs::create_directories(folder);
    constexpr int kProcesses = 3;
    constexpr int kThreads = 4;
    constexpr int kLines = 75'000;
    std::vector<std::vector<std::string>> writers;
    for (int p = 0; p < kProcesses; ++p)
        writers.push_back({std::string("p").append(std::to_string(p)), std::to_string(kThreads),
                           std::to_string(kLines), "160", "real"});
    runWriters(folder, writers);

    const fs::path log = logIn(folder);
    const fs::path rotated = fs::path(log) += ".1";
    ASSERT_TRUE(fs::exists(rotated)) << "the log never rotated";
    EXPECT_LE(fs::file_size(rotated), kLogBound);
    EXPECT_LE(fs::file_size(log), kLogBound);
    EXPECT_EQ(std::distance(fs::directory_iterator(log.parent_path()), {}), 2);

    std::vector<std::string> lines = fileLines(rotated);
    const std::vector<std::string> newest = fileLines(log);
    lines.insert(lines.end(), newest.begin(), newest.end());
    EXPECT_EQ(firstStepBack(lines), "");
    std::map<std::string, std::vector<int>> kept;  // each thread's numbers, oldest file first
    for (const std::string& line : lines) {
        const WriterLine parsed = parse(line);
        ASSERT_GE(parsed.number, 0) << line.substr(0, 120);
        kept[parsed.writer].push_back(parsed.number);
    }
    EXPECT_FALSE(kept.empty());
    for (const auto& [writer, numbers] : kept) {
        EXPECT_EQ(numbers.back(), kLines - 1) << writer << " lost its newest lines";
        for (std::size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] != numbers[i - 1] + 1) {
                ADD_FAILURE() << writer << ": line " << numbers[i - 1] << " is followed by "
                              << numbers[i];
                break;
            }
    }
    fs::remove_all(folder);
}

// Processes that begin at once in a folder without a log folder all make it,
// or find it made by another, and none of them loses its lines.
TEST(JournalProcesses, ProcessesStartingAtOnceEachKeepTheirLines) {
    constexpr int kProcesses = 6;
    constexpr int kLines = 10;
    for (int round = 0; round < 20; ++round) {
        const fs::path folder = fs::absolute(std::string("starting_").append(std::to_string(round)));
        fs::create_directories(folder);
        runWriters(folder, std::vector<std::vector<std::string>>(
                               kProcesses, {"w", "1", std::to_string(kLines), "20", "real"}));
        EXPECT_EQ(fileLines(logIn(folder)).size(), static_cast<std::size_t>(kProcesses * kLines))
            << "round " << round;
        fs::remove_all(folder);
    }
}

// How the wall clock behaves while a writer logs, and where its log's stamps
// may go back: nowhere, but at a step back of the clock too large to be the
// clocks' readings differing.
struct ClockCase {
    const char* name;
    const char* clock;  // journal_writer's clock argument
    int threads;
    int lines;
    std::vector<std::size_t> steps_back;  // lines whose stamp is earlier than the one before
};

void PrintTo(const ClockCase& value, std::ostream* out) { *out << value.name; }

class JournalClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(JournalClock, StampsInTheLogGoBackOnlyWhenTheClockIsSetBack) {
    const ClockCase& scenario = GetParam();
    const fs::path folder = fs::absolute(std::string("clock_") + scenario.name);
    fs::create_directories(folder);
    runWriters(folder, {{"w", std::to_string(scenario.threads), std::to_string(scenario.lines), "20",
                         scenario.clock}});
    const std::vector<std::string> lines = fileLines(logIn(folder));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(scenario.threads * scenario.lines));
    std::vector<std::size_t> steps_back;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].compare(0, kStamp, lines[i - 1], 0, kStamp) < 0)
            steps_back.push_back(i);
    EXPECT_EQ(steps_back, scenario.steps_back);
    if (!steps_back.empty() && steps_back != scenario.steps_back)
        ADD_FAILURE() << "first step back: " << lines[steps_back[0] - 1].substr(0, kStamp)
                      << " then " << lines[steps_back[0]].substr(0, kStamp);
    fs::remove_all(folder);
}

// Processes that share one log append their batches in turn, each batch
// stamped before it waited for the log: lines that another process wrote
// meanwhile stamped later are followed by none stamped earlier. One of the
// processes logs messages with line breaks, which stay inside their lines.
TEST(JournalProcesses, SharedLogKeepsItsStampsInOrder) {
    const fs::path folder = fs::absolute("shared_stamps");
    fs::create_directories(folder);
    constexpr int kProcesses = 4;
    constexpr int kLines = 20'000;
    std::vector<std::vector<std::string>> writers(kProcesses, {"w", "2", std::to_string(kLines), "40", "real"});
    writers[0].push_back("breaks");
    runWriters(folder, writers);
    const std::vector<std::string> lines = fileLines(logIn(folder));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * 2 * kLines));
    EXPECT_EQ(firstStepBack(lines), "");
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JournalClock,
    ::testing::Values(ClockCase{"JitteryReadings", "jittery", 4, 20'000, {}},
                      ClockCase{"SetBackALittle", "back:50", 1, 2'000, {}},
                      ClockCase{"SetBackAnHour", "back:3600000", 1, 2'000, {1'000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
