// What the log sink does when the file at its path is not what it left
// there: a FIFO, a link, a renamed or removed log, a removed folder; and
// what bounds its files and descriptors.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Journal.h"
#include "journal_test_lines.h"
#include "support/LogCapture.h"
#include "support/Sanitizers.h"

namespace {

namespace fs = std::filesystem;
using corval::test::changeWorkingFolder;
using corval::test::fileLines;

using corval::test::kAddressSanitizer;
using corval::test::kThreadSanitizer;

// The messages of a log's lines, each line checked for its layout. (The
// message is cut off before matching: the regex engine recurses per byte.)
std::vector<std::string> messagesIn(const fs::path& path) {
    static const std::regex layout(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[[^\]]+\] [a-z]+: )");
    std::vector<std::string> messages;
    for (const std::string& line : fileLines(path)) {
        const std::size_t colon = line.find(": ");
        const bool laid_out =
            colon != std::string::npos && std::regex_match(line.substr(0, colon + 2), layout);
        EXPECT_TRUE(laid_out) << path << ": " << line.substr(0, 200);
        messages.push_back(laid_out ? line.substr(colon + 2) : line);
    }
    return messages;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the steps on a thread of their own and fails, rather than hangs, when
// they do not come back: a sink that blocks would otherwise stop the suite.
void withoutHanging(const std::function<void()>& steps) {
    auto done = std::async(std::launch::async, steps);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the log sink blocked";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

using Step = std::function<void(const fs::path& log)>;

// One line, then whatever happens to the log, then another line.
struct PathCase {
    const char* name;
    Step before;   // before the first line
    Step between;  // after the first line reached the file
    Step check;
};

void PrintTo(const PathCase& value, std::ostream* out) { *out << value.name; }

void nothing(const fs::path&) {}

// With a reader the sink's open of the FIFO succeeds without waiting, so only
// the check of the file's kind keeps the lines out of the pipe.
int fifo_reader = -1;

void makeFolder(const fs::path& log) { fs::create_directories(log.parent_path()); }

fs::path outsideFile(const fs::path& log) {
    return fs::absolute(log.parent_path().parent_path() / "outside.txt");
}

void plantLink(const fs::path& log) {
    writeFile(outsideFile(log), "not a log\n");
    fs::create_symlink(outsideFile(log), log);
}

void expectOnlyTheSecondLine(const fs::path& log) {
    EXPECT_EQ(messagesIn(log), std::vector<std::string>{"two"});
}

void expectLinkAndTargetUntouched(const fs::path& log) {
    EXPECT_TRUE(fs::is_symlink(log));
    EXPECT_EQ(contentOf(outsideFile(log)), "not a log\n");
}

class LogPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LogPath, EachBatchGoesToTheRegularFileAtThePathOrNowhere) {
    const PathCase& scenario = GetParam();
    const fs::path log = fs::path(scenario.name) / "DebugMessage" / "CorvalCodecs.log";
    scenario.before(log);
    withoutHanging([&] {
        Journal::put(log.string(), "first", "one");
        Journal::sync();
        scenario.between(log);
        Journal::put(log.string(), "second", "two");
        Journal::sync();
    });
    scenario.check(log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogPath,
    ::testing::Values(
        PathCase{"FifoWithoutReader",
                 [](const fs::path& log) {
                     makeFolder(log);
                     ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
                 },
                 nothing, [](const fs::path& log) { EXPECT_TRUE(fs::is_fifo(log)); }},
        PathCase{"FifoWithReader",
                 [](const fs::path& log) {
                     makeFolder(log);
                     ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
                     fifo_reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
                     ASSERT_GE(fifo_reader, 0);
                 },
                 nothing,
                 [](const fs::path&) {
                     char byte = 0;
                     EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << "a line went into the FIFO";
                     ::close(fifo_reader);
                 }},
        PathCase{"LinkAtThePath",
                 [](const fs::path& log) {
                     makeFolder(log);
                     plantLink(log);
                 },
                 nothing, expectLinkAndTargetUntouched},
        PathCase{"LinkPlantedOverTheOpenLog", nothing,
                 [](const fs::path& log) {
                     fs::remove(log);
                     plantLink(log);
                 },
                 expectLinkAndTargetUntouched},
        PathCase{"LogRenamedAway", nothing,
                 [](const fs::path& log) { fs::rename(log, fs::path(log) += ".old"); },
                 [](const fs::path& log) {
                     EXPECT_EQ(messagesIn(fs::path(log) += ".old"),
                               std::vector<std::string>{"one"});
                     expectOnlyTheSecondLine(log);
                 }},
        PathCase{"LogRemoved", nothing, [](const fs::path& log) { fs::remove(log); },
                 expectOnlyTheSecondLine},
        PathCase{"FolderRemovedAndMadeAgain", nothing,
                 [](const fs::path& log) {
                     fs::remove_all(log.parent_path());
                     fs::create_directory(log.parent_path());
                 },
                 expectOnlyTheSecondLine},
        PathCase{"FolderRemoved", nothing,
                 [](const fs::path& log) { fs::remove_all(log.parent_path()); },
                 expectOnlyTheSecondLine},
        PathCase{"FolderInPlaceOfTheLog", nothing,
                 [](const fs::path& log) {
                     fs::remove(log);
                     fs::create_directory(log);
                 },
                 [](const fs::path& log) { EXPECT_TRUE(fs::is_empty(log)); }},
        PathCase{"FileInPlaceOfTheFolder",
                 [](const fs::path& log) {
                     fs::create_directories(log.parent_path().parent_path());
                     writeFile(log.parent_path(), "a file\n");
                 },
                 nothing,
                 [](const fs::path& log) { EXPECT_EQ(contentOf(log.parent_path()), "a file\n"); }}),
    [](const auto& info) { return std::string(info.param.name); });

std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// A program that works in many folders in turn logs into each folder's own
// log, and the sink does not keep one descriptor per folder for ever.
TEST(JournalFiles, ManyWorkingFoldersHoldABoundedNumberOfDescriptors) {
    if (!fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to count descriptors";
    const fs::path home = fs::current_path();
    Journal::sync();
    const std::size_t before = openDescriptors();
    constexpr int kFolders = 100;
    for (int i = 0; i < kFolders; ++i) {
        const fs::path folder = home / "folders" / std::to_string(i);
        fs::create_directories(folder);
        changeWorkingFolder(folder);
        Journal::put("walk", "in folder " + std::to_string(i));
        if (i % 2 == 0)
            Journal::sync();  // half the lines written while the folder is current, half later
    }
    changeWorkingFolder(home);
    Journal::sync();
    EXPECT_LE(openDescriptors(), before + 16);
    for (int i = 0; i < kFolders; ++i)
        EXPECT_EQ(
            messagesIn(home / "folders" / std::to_string(i) / "DebugMessage" / "CorvalCodecs.log"),
            std::vector<std::string>{"in folder " + std::to_string(i)});
}

// Past 64 MiB the log moves to ".1", replacing an older one, and a new log
// begins: at most two files, no line cut, the newest lines kept.
TEST(JournalFiles, FullLogMovesToTheOneRotatedFile) {
    const fs::path log = fs::path("rotation") / "CorvalCodecs.log";
    const fs::path rotated = fs::path(log) += ".1";
    const std::string filler(1 << 20, 'x');
    constexpr int kLines = 150;  // two rotations
    for (int i = 0; i < kLines; ++i)
        Journal::put(log.string(), "fill", std::to_string(i) + " " + filler);
    Journal::sync();

    constexpr std::uintmax_t kBound = std::uintmax_t{64} << 20;
    EXPECT_LE(fs::file_size(log), kBound);
    EXPECT_LE(fs::file_size(rotated), kBound);
    EXPECT_EQ(std::distance(fs::directory_iterator(log.parent_path()), {}), 2);
    std::vector<std::string> kept = messagesIn(rotated);
    const std::vector<std::string> current = messagesIn(log);
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_GE(kept.size(), 64u);
    const int first = kLines - static_cast<int>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], std::to_string(first + static_cast<int>(i)) + " " + filler)
            << "line " << i;
    fs::remove_all(log.parent_path());
}

// A log that cannot be opened costs no open per line and no error; once it
// can be opened again, lines arrive again.
TEST(JournalFiles, UnwritableLogIsSilentThenRecovers) {
    const fs::path folder = "blocked";
    const fs::path log = folder / "CorvalCodecs.log";
    writeFile(folder, "a file where the folder should be\n");
    withoutHanging([&] {
        for (int i = 0; i < 10000; ++i)
            Journal::put(log.string(), "lost", "line " + std::to_string(i));
        Journal::sync();
    });
    EXPECT_EQ(contentOf(folder), "a file where the folder should be\n");

    fs::remove(folder);
    fs::create_directory(folder);
    for (int attempt = 0; attempt < 100 && !fs::exists(log); ++attempt) {
        Journal::put(log.string(), "back", "again");
        Journal::sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(log));
    for (const std::string& message : messagesIn(log))
        EXPECT_EQ(message, "again");
}

// Lines waiting in memory at a fork are the parent's: the child writes only
// its own, and at its exit, without a sync.
TEST(JournalFiles, ForkedChildWritesOnlyItsOwnLinesAndFlushesAtExit) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer cannot start a thread in the child of a threaded fork";
    if (kAddressSanitizer)
        GTEST_SKIP() << "LeakSanitizer's check at the child's exit can deadlock with the flushing "
                        "thread the child's line starts (seen in one run of the suite in four)";
    const fs::path log = fs::path("forked") / "CorvalCodecs.log";
    Journal::put(log.string(), "parent", "before the fork");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Journal::put(log.string(), "child", "in the child");
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Journal::sync();
    std::vector<std::string> messages = messagesIn(log);
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"before the fork", "in the child"}));
}

// A fork lands while other threads log and flush, perhaps while one of them
// holds a lock of the sink: each child still logs from its own threads,
// starts its own flushing thread and writes its lines at its exit, in time.
TEST(JournalFiles, ChildrenForkedWhileThreadsLogWriteTheirLinesAndEnd) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer cannot start a thread in the child of a threaded fork";
    if (kAddressSanitizer)
        GTEST_SKIP() << "LeakSanitizer's check at the child's exit can deadlock with the flushing "
                        "thread the child's line starts";
    const fs::path log = fs::path("forked_busy") / "CorvalCodecs.log";
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t)
        loggers.emplace_back([&stop, &log] {
            while (!stop.load()) {
                Journal::put(log.string(), "parent", "busy");
                Journal::sync();
            }
        });
    constexpr int kChildren = 20;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::thread helper([&log, c] { Journal::put(log.string(), "child", "helper " + std::to_string(c)); });
            helper.join();
            Journal::put(log.string(), "child", "main " + std::to_string(c));
            std::exit(0);  // the flush at exit writes both lines
        }
        ASSERT_GE(child, 0);
        children.push_back(child);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t hung = 0;
    for (const pid_t child : children) {
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ++hung;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    stop.store(true);
    for (std::thread& logger : loggers)
        logger.join();
    Journal::sync();
    EXPECT_EQ(hung, 0u) << "children that never ended";
    std::size_t child_lines = 0;
    for (const std::string& message : messagesIn(log))
        child_lines += message.starts_with("helper ") || message.starts_with("main ");
    EXPECT_EQ(child_lines, static_cast<std::size_t>(2 * (kChildren - hung)));
}

}  // namespace
