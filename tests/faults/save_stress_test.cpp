/*
 * Checks that a reader finds a whole file at the target path, both after saves killed part-way and
 * while saves are replacing it. The kill test drives a separate save_loop process over two pipes:
 * a byte asks for a saver, its process id comes back, and after the kill the word "gone" says that
 * it has been reaped. Between kills the test compares the target with both stress contents, then
 * saves once itself to see that leftovers disappear. The race test stays in one process, where a
 * writer thread and loader threads share the target path and a few atomic counters.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FaultTestSupport.h"
#include "StressContents.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"

// Saves killed at random points and loads racing saves. Both stop by
// themselves after a fixed number of rounds, and print their figures.
namespace {

using namespace corval::test;

constexpr int kKills = 200;
constexpr int kRacingSaves = 400;
constexpr int kLoaders = 2;

// The save_loop helper, which forks savers on request.
class Savers {
public:
    Savers(const fs::path& target, bool named_temporaries) {
        int input[2];
        int output[2];
        // Close-on-exec keeps the test's own pipe ends out of the helper. If the helper held a
        // copy of input[1], it would never read end of input, and the destructor would wait for
        // ever.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        helper_ = spawnProgram({CORVAL_SAVE_LOOP, target.string(), named_temporaries ? "named" : "unnamed"},
                               input[0], output[1]);
        ::close(input[0]);
        ::close(output[1]);
        commands_ = input[1];
        replies_ = ::fdopen(output[0], "r");
    }
    // The helper ends when its input does.
    ~Savers() {
        ::close(commands_);
        std::fclose(replies_);
        // Each start() needs its kill() before this point: the helper reads no input while it
        // waits for a saver, and a saver goes on until it is killed.
        int status = 0;
        ::waitpid(helper_, &status, 0);
    }
    Savers(const Savers&) = delete;
    Savers& operator=(const Savers&) = delete;

    // A new saver, already saving; -1 when the helper failed.
    pid_t start() {
        int pid = -1;
        return ::write(commands_, "s", 1) == 1 && std::fscanf(replies_, "%d", &pid) == 1 ? pid : -1;
    }

    // Kills a saver and returns once it is reaped, its locks and files gone.
    bool kill(pid_t saver) {
        ::kill(saver, SIGKILL);
        // Room for seven characters and the terminator. The %7s also skips the newline that
        // start() left unread after the process id.
        char gone[8] = {};
        return std::fscanf(replies_, "%7s", gone) == 1 && std::string(gone) == "gone";
    }

private:
    pid_t helper_ = -1;
    int commands_ = -1;
    FILE* replies_ = nullptr;
};

class SaveKilled : public FaultTest, public ::testing::WithParamInterface<bool> {};

// However a save ends, the target is one of the two contents whole, and the
// next save leaves no temporary beside it.
TEST_P(SaveKilled, LeavesTheOldOrTheNewFileAndNothingTheNextSaveKeeps) {
    const bool named_temporaries = GetParam();
    // These must match what save_loop builds with its base size of 300000, or a whole file would
    // count as damaged.
    const std::vector<char> contents[2] = {stressContent(0), stressContent(1)};
    const fs::path target = folder / "c.prvl";
    // Gives the target a whole content before the first kill, which may come before the saver has
    // replaced anything.
    ASSERT_EQ(codecs.save(target.c_str(), ownedCopy(contents[1])), CorvalCodecs::Ok);
    std::mt19937 random(20261224);
    // Up to 15 ms, so a kill can fall before the first save or during a later one.
    std::uniform_int_distribution<int> microseconds(0, 15000);
    int kills_that_left_a_temporary = 0;
    int target_held[2] = {0, 0};
    Savers savers(target, named_temporaries);
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t saver = savers.start();
        ASSERT_GT(saver, 0) << "kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
        ASSERT_TRUE(savers.kill(saver)) << "kill " << kill;
        const std::string content = fileContent(target);
        const int which = content == std::string(contents[0].begin(), contents[0].end())   ? 0
                          : content == std::string(contents[1].begin(), contents[1].end()) ? 1
                                                                                           : -1;
        ASSERT_NE(which, -1) << "kill " << kill << " left a file of " << content.size() << " bytes";
        ++target_held[which];
        if (filesIn(folder).size() > 1)
            ++kills_that_left_a_temporary;
        // Also sets the old content for the next round: contents[0] after kill 0, contents[1]
        // after kill 1, and so on in turn.
        ASSERT_EQ(codecs.save(target.c_str(), ownedCopy(contents[kill % 2])), CorvalCodecs::Ok);
        ASSERT_EQ(filesIn(folder), std::vector<std::string>{"c.prvl"}) << "after kill " << kill;
    }
    std::printf("%s temporaries: %d kills, target whole every time (%d first content, %d second), "
                "%d kills left a temporary, removed by the next save\n",
                named_temporaries ? "named" : "unnamed", kKills, target_held[0],
                target_held[1], kills_that_left_a_temporary);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveKilled, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NamedTemporaries" : "UnnamedTemporaries"; });

class SaveRacedByLoads : public FaultTest {};

// Every load that succeeds gives one of the contents that a save wrote,
// whole, and none fails: each opens either the old file or the new one.
TEST_F(SaveRacedByLoads, EveryLoadGivesAWrittenContentWhole) {
    // Length and letter both differ, so a cut or mixed file, such as 30000 bytes of 'b' followed
    // by some 'c', equals none of them.
    const std::vector<char> contents[3] = {std::vector<char>(20000, 'a'), std::vector<char>(30000, 'b'),
                                           std::vector<char>(45000, 'c')};
    const fs::path target = folder / "c.prvl";
    ASSERT_EQ(codecs.save(target.c_str(), ownedCopy(contents[0])), CorvalCodecs::Ok);
    std::atomic<bool> saving{true};
    std::atomic<int> failed_saves{0};
    std::atomic<int> whole_loads{0};
    std::atomic<int> foreign_loads{0};
    std::atomic<int> failed_loads{0};
    std::thread writer([&] {
        CorvalCodecs own{{'p', 1}};
        for (int save = 1; save <= kRacingSaves; ++save)
            if (own.save(target.c_str(), ownedCopy(contents[save % 3])) != CorvalCodecs::Ok)
                ++failed_saves;
        // Set even when saves failed, since it is the loaders' only way out of their loop.
        saving = false;
    });
    std::vector<std::thread> loaders;
    for (int loader = 0; loader < kLoaders; ++loader)
        loaders.emplace_back([&] {
            CorvalCodecs own{{'p', 1}};
            while (saving) {
                CorvalBytes bytes;
                if (own.load(target.c_str(), bytes) != CorvalCodecs::Ok) {
                    ++failed_loads;
                    continue;
                }
                const std::vector<char> got = bytesOf(bytes);
                const bool written = got == contents[0] || got == contents[1] || got == contents[2];
                ++(written ? whole_loads : foreign_loads);
            }
        });
    writer.join();
    for (std::thread& loader : loaders)
        loader.join();
    std::printf("%d saves raced by %d loaders: %d loads whole, %d with bytes nobody wrote, %d failed\n",
                kRacingSaves, kLoaders, whole_loads.load(), foreign_loads.load(), failed_loads.load());
    EXPECT_EQ(failed_saves, 0);
    EXPECT_EQ(foreign_loads, 0);
    EXPECT_EQ(failed_loads, 0);
    // Without a successful load the zero counts above would prove nothing.
    EXPECT_GT(whole_loads, 0);
}

} // namespace
