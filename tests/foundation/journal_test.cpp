#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Journal.h"
#include "journal_test_lines.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using corval::test::changeWorkingFolder;
using corval::test::fileLines;
using corval::test::LogCapture;
using corval::test::LogLine;

TEST(Journal, LineLayoutEndsWithFunctionColonAndMessage) {
    const LogCapture log;
    Journal::put("encode", "Image size: 4 x 3 x 1");
    Journal::put("save", "a: b: c");  // colons inside the message stay in the message
    Journal::sync();
    const auto raw = log.rawLines();
    ASSERT_EQ(raw.size(), 2u);
    const std::regex layout(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[[^\]]+\] encode: Image size: 4 x 3 x 1)");
    EXPECT_TRUE(std::regex_match(raw[0], layout)) << raw[0];
    EXPECT_EQ(log.lines()[1], (LogLine{"save", "a: b: c"}));
}

TEST(Journal, CreatesTheFolderAndAppendsToAnExistingLog) {
    const fs::path file = fs::path("nested") / "deeper" / "own.log";
    Journal::put(file.string(), "first", "one");
    Journal::sync();
    ASSERT_TRUE(fs::exists(file));
    Journal::put(file.string(), "second", "two");
    Journal::sync();
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] first: one"));
    EXPECT_TRUE(lines[1].ends_with("] second: two"));
}

// Whatever a caller hands over, a call adds one line: control characters
// of the function and the message are written as "\xNN", and every other
// byte (text of any script, a backslash) as it is.
TEST(Journal, ControlCharactersAreEscapedSoEachCallIsOneLine) {
    struct Case {
        std::string function;
        std::string message;
        std::string written;  // the line after its "[<thread>] "
    };
    const auto dots = [](std::size_t count) { return std::string(count, '.'); };
    const std::vector<Case> cases = {
        {"f", "two\nlines", "f: two\\x0alines"},
        {"f", "crlf\r\n", "f: crlf\\x0d\\x0a"},
        {"f", "tab\tbell\a", "f: tab\\x09bell\\x07"},
        {"f", std::string("nul\0byte", 8), "f: nul\\x00byte"},
        {"f", "delete\x7f", "f: delete\\x7f"},
        {"f", "\xc3\xa9t\xc3\xa9 C:\\temp\\x01", "f: \xc3\xa9t\xc3\xa9 C:\\temp\\x01"},
        {"fu\nnc", "message", "fu\\x0anc: message"},
        // "<function>: <message>" is looked at sixteen bytes at a time, the
        // last block overlapping the one before: a control byte on either
        // side of a block's edge, in the last bytes, and bytes next to the
        // control ones that are not.
        {"f", dots(12) + "\x1f", "f: " + dots(12) + "\\x1f"},
        {"f", dots(13) + "\x1f", "f: " + dots(13) + "\\x1f"},
        {"f", dots(28) + "\x01tail", "f: " + dots(28) + "\\x01tail"},
        {"f", "a longer message ending in\x7f", "f: a longer message ending in\\x7f"},
        {"f", "\x1b at the start of a longer one", "f: \\x1b at the start of a longer one"},
        {"f", "space ~ \x80 \xff and \x7e are kept", "f: space ~ \x80 \xff and \x7e are kept"},
        {"f", "", "f: "},
        {"function\x7f", "message", "function\\x7f: message"},
    };
    const LogCapture log;
    for (const Case& c : cases)
        Journal::put(corval::test::kLibraryLog, c.function, c.message);
    Journal::sync();
    const auto raw = log.rawLines();
    ASSERT_EQ(raw.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(raw[i].substr(raw[i].find("] ") + 2), cases[i].written);
}

// Buffers are kept from one flush to the next: each line still reaches the
// log once, in order, however the flushes fall.
TEST(Journal, EveryLineIsWrittenOnceAcrossFlushes) {
    const LogCapture log;
    std::vector<std::string> expected;
    for (int round = 0; round < 4; ++round) {
        for (int line = 0; line <= round; ++line) {
            expected.push_back(std::to_string(round) + "." + std::to_string(line));
            Journal::put("round", expected.back());
        }
        Journal::sync();
    }
    std::vector<std::string> logged;
    for (const LogLine& line : log.lines())
        logged.push_back(line.message);
    EXPECT_EQ(logged, expected);
}

// The wall clock, read once a millisecond and told from the steady clock in
// between, still stamps each line with the time it was logged: lines logged
// in a burst and after pauses, on either side of a new reading.
TEST(Journal, EachLineIsStampedWithTheWallClockOfItsMoment) {
    using std::chrono::system_clock;
    const auto millisecondsOf = [](system_clock::time_point time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    };
    const LogCapture log;
    std::vector<std::pair<long long, long long>> windows;
    for (const int pause_ms : {0, 0, 0, 3, 0, 20, 1}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const long long before = millisecondsOf(system_clock::now());
        Journal::put("stamp", std::to_string(pause_ms));
        windows.emplace_back(before, millisecondsOf(system_clock::now()));
    }
    Journal::sync();
    const auto raw = log.rawLines();
    ASSERT_EQ(raw.size(), windows.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::tm local{};
        int millis = -1;
        ASSERT_EQ(std::sscanf(raw[i].c_str(), "%d-%d-%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon,
                              &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &millis),
                  7)
            << raw[i];
        local.tm_year -= 1900;
        local.tm_mon -= 1;
        local.tm_isdst = -1;
        const long long stamped = static_cast<long long>(std::mktime(&local)) * 1000 + millis;
        EXPECT_GE(stamped, windows[i].first) << raw[i];
        EXPECT_LE(stamped, windows[i].second) << raw[i];
    }
}

// A relative log path is taken against the working folder of the moment, as
// an application that changes folders expects.
TEST(Journal, RelativePathFollowsTheWorkingFolder) {
    const fs::path home = fs::current_path();
    fs::create_directories("elsewhere");
    Journal::put("relative.log", "here", "one");
    changeWorkingFolder("elsewhere");
    Journal::put("relative.log", "there", "two");
    changeWorkingFolder(home);
    Journal::sync();
    const auto here = fileLines("relative.log");
    const auto there = fileLines(fs::path("elsewhere") / "relative.log");
    ASSERT_EQ(here.size(), 1u);
    ASSERT_EQ(there.size(), 1u);
    EXPECT_TRUE(here[0].ends_with("] here: one"));
    EXPECT_TRUE(there[0].ends_with("] there: two"));
}

TEST(Journal, UnwritableLogIsIgnored) {
    fs::create_directories("a_folder.log");
    EXPECT_NO_THROW(Journal::put("a_folder.log", "f", "m"));
    fs::create_directories("blocker");
    std::ofstream("blocker/file") << "x";
    EXPECT_NO_THROW(Journal::put("blocker/file/inside.log", "f", "m"));  // parent is a file
    EXPECT_NO_THROW(Journal::sync());
}

// Lines wait in per-thread buffers; the file still shows them in the order
// they were logged across threads, as a caller's line, its worker's, then
// the caller's again.
TEST(Journal, LinesOfSeveralThreadsKeepTheOrderTheyWereLoggedIn) {
    const LogCapture log;
    for (int round = 0; round < 20; ++round) {
        Journal::put("caller", "before " + std::to_string(round));
        std::thread([round] { Journal::put("worker", "inside " + std::to_string(round)); }).join();
        Journal::put("caller", "after " + std::to_string(round));
    }
    std::vector<std::string> expected;
    for (int round = 0; round < 20; ++round)
        for (const char* step : {"before ", "inside ", "after "})
            expected.push_back(step + std::to_string(round));
    std::vector<std::string> logged;
    for (const LogLine& line : log.lines())
        logged.push_back(line.message);
    EXPECT_EQ(logged, expected);
}

TEST(Journal, ConcurrentLinesNeverMix) {
    const LogCapture log;
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string payload(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i)
                Journal::put("worker" + std::to_string(t), std::to_string(i) + " " + payload);
        });
    for (auto& thread : threads)
        thread.join();
    Journal::sync();

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    std::set<std::string> seen;
    for (const LogLine& line : lines) {
        ASSERT_TRUE(line.function.starts_with("worker")) << line;
        const int t = std::stoi(line.function.substr(6));
        const auto blank = line.message.find(' ');
        EXPECT_EQ(line.message.substr(blank + 1), std::string(100 + t, static_cast<char>('a' + t)));
        seen.insert(line.function + "/" + line.message.substr(0, blank));
    }
    EXPECT_EQ(seen.size(), lines.size());  // every line arrived exactly once
}

}  // namespace
