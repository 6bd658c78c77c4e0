#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CorvalCodecs.h"
#include "EngineTestSupport.h"
#include "support/Sanitizers.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::kThreadSanitizer;
using corval::test::letterName;
using corval::test::sameImage;
using corval::test::syntheticImage;

// Far more than a child's calls take on a loaded machine: a child still
// running then waits for a team it does not have.
constexpr auto kChildLimit = std::chrono::seconds(60);

// Enough work for a team of four threads in QOI and PNG (BMP's least work per
// thread would keep it on one).
const cv::Mat kImage = syntheticImage(1536, 1024, 3);

// What a child's calls found; 0 when they gave the parent's container and image.
enum ChildResult : int {
    kSame = 0,
    kEncodeFailed,
    kOtherBytes,
    kDecodeFailed,
    kOtherImage,
    kGrandchildFailed
};

// How a forked child ended, in words for the test's message.
std::string waitForChild(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return "still running after " + std::to_string(kChildLimit.count()) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == kSame ? "" : "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

// Encodes and decodes on four threads, twice (the second call runs on the
// team the first one started), against what the parent made.
int roundTripsOnFourThreads(std::int32_t letter, const CorvalBytes& parents) {
    CorvalCodecs codecs({letter, 4});
    for (int call = 0; call < 2; ++call) {
        CorvalBytes container;
        if (codecs.encode(kImage, container) != CorvalCodecs::Ok)
            return kEncodeFailed;
        if (bytesOf(container) != bytesOf(parents))
            return kOtherBytes;
        cv::Mat decoded;
        if (codecs.decode(decoded, container) != CorvalCodecs::Ok)
            return kDecodeFailed;
        if (!sameImage(decoded, kImage))
            return kOtherImage;
    }
    return kSame;
}

// Children that end with _exit: the parent's atexit work and the test
// framework's are not theirs to run.
pid_t forkRunning(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(work());
    return child;
}

class ForkedChild : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override {
        if (kThreadSanitizer)
            GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a threaded fork";
        // The parent's own call on four threads leaves the runtime's team
        // waiting on this thread for its next loop.
        ASSERT_EQ(CorvalCodecs({GetParam(), 4}).encode(kImage, parents_), CorvalCodecs::Ok);
    }

    CorvalBytes parents_;
};

TEST_P(ForkedChild, ChildrenCallOnFourThreadsAfterTheParentsTeam) {
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(
            forkRunning([&] { return roundTripsOnFourThreads(GetParam(), parents_); }));
        ASSERT_GT(children.back(), 0);
    }
    for (const pid_t child : children)
        EXPECT_EQ(waitForChild(child), "") << letterName(GetParam());
    // The parent starts a team again after the forks.
    EXPECT_EQ(roundTripsOnFourThreads(GetParam(), parents_), kSame);
}

// A child that ran a team forks in turn: the grandchild's calls end too.
TEST_P(ForkedChild, GrandchildrenCallOnFourThreadsAfterTheChildsTeam) {
    const pid_t child = forkRunning([&] {
        if (const int result = roundTripsOnFourThreads(GetParam(), parents_); result != kSame)
            return result;
        const pid_t grandchild =
            forkRunning([&] { return roundTripsOnFourThreads(GetParam(), parents_); });
        const bool done = grandchild > 0 && waitForChild(grandchild).empty();
        return static_cast<int>(done ? kSame : kGrandchildFailed);
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitForChild(child), "") << letterName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(TeamCodecs, ForkedChild, ::testing::Values('q', 'p'),
                         [](const auto& info) { return letterName(info.param); });

} // namespace
