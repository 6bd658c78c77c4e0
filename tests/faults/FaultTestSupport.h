#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

#include "CorvalCodecs.h"
#include "support/FileTestSupport.h"

namespace corval::test {

namespace fs = std::filesystem;

// The elapsed-time line with its milliseconds replaced by kElapsed, so whole
// log sequences compare with ==.
inline const std::string kElapsed = "End. Spend time: <n>ms";
std::vector<std::string> maskedElapsed(std::vector<std::string> messages);

// A tmpfs of its own over a folder, for a file system that a test fills up
// or turns read-only. Detached when this goes away, so a failing test leaves
// no mount behind even while something still holds a file open on it.
class ScratchMount {
public:
    // Null when this process may not mount; why_not then says why.
    static std::unique_ptr<ScratchMount> over(const fs::path& folder, const std::string& options,
                                              std::string& why_not);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    void remountReadOnly() const;

private:
    explicit ScratchMount(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

// Starts a program (arguments[0]) with its standard input and output taken
// from input and output, where these are not -1. Throws when it cannot.
pid_t spawnProgram(const std::vector<std::string>& arguments, int input = -1, int output = -1);

// Who a saver runs as that permission bits bind: nobody when the tests run
// as root (become_nobody), else the tests' own user.
struct BoundUser {
    uid_t uid;
    gid_t gid;
    bool become_nobody;
};

// Gives folder to that user, so that a saver running as the user may create
// files in it; nothing, with why_not set, when there is no such user or it
// cannot reach the folder.
std::optional<BoundUser> handOverToABoundUser(const fs::path& folder, std::string& why_not);

// A save_loop process that saves stressContent(which, base_size) rounds
// times into target, as user when given, each ftruncate of its library
// delayed by truncate_delay microseconds (see save_loop.cpp).
class SaveRounds {
public:
    SaveRounds(const fs::path& target, long rounds, int which, std::size_t base_size,
               const std::optional<BoundUser>& user = std::nullopt, int truncate_delay = 0);
    ~SaveRounds();
    SaveRounds(const SaveRounds&) = delete;
    SaveRounds& operator=(const SaveRounds&) = delete;

    bool running();

    // How the saves ended; with completed false when the process could not
    // become the user or did not end normally.
    struct Figures {
        bool completed = false;
        long saved = 0;
        long refused = 0;  // FileOpenError
        long failed = 0;   // any other result
    };
    Figures finish();

private:
    pid_t process_ = -1;
    int figures_ = -1;  // read end of the process's standard output
    std::optional<int> status_;
};

// A fresh folder per test, under the test process's own working folder.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    static const ::testing::TestInfo& currentTest() {
        return *::testing::UnitTest::GetInstance()->current_test_info();
    }

    const fs::path folder = fs::path("faults") / currentTest().test_suite_name() / currentTest().name();
    CorvalCodecs codecs{{'p', 2}};
};

} // namespace corval::test
