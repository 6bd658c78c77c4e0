#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <omp.h>

#include "CorvalCodecs.h"
#include "common/UsableCpus.h"

namespace {

struct ThreadCase {
    std::int32_t requested;
    std::int32_t expected;  // 0 stands for the default count of -1
};

// -1's count when nothing chose OpenMP's maximum: OMP_NUM_THREADS sets it.
std::int32_t defaultCount() {
    return std::getenv("OMP_NUM_THREADS") != nullptr ? omp_get_max_threads() : corval::usableCpus();
}

class ThreadNormalisation : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadNormalisation, GivesAPositiveCount) {
    const auto [requested, expected] = GetParam();
    const CorvalCodecs codecs({'q', requested});
    EXPECT_EQ(codecs.params().threads, expected == 0 ? defaultCount() : expected);
    EXPECT_EQ(codecs.params().codec, 'q');
}

INSTANTIATE_TEST_SUITE_P(Requests, ThreadNormalisation,
                         ::testing::Values(ThreadCase{-1, 0}, ThreadCase{0, 1}, ThreadCase{-2, 1},
                                           ThreadCase{INT_MIN, 1}, ThreadCase{1, 1},
                                           ThreadCase{5, 5}, ThreadCase{64, 64}));

#if !defined(_WIN32)
// OMP_NUM_THREADS set or unset for one scope, as it was after.
class OmpNumThreads {
public:
    explicit OmpNumThreads(const char* value) {
        if (const char* old = std::getenv("OMP_NUM_THREADS"))
            old_ = old;
        if (value)
            ::setenv("OMP_NUM_THREADS", value, 1);
        else
            ::unsetenv("OMP_NUM_THREADS");
    }
    ~OmpNumThreads() {
        if (old_)
            ::setenv("OMP_NUM_THREADS", old_->c_str(), 1);
        else
            ::unsetenv("OMP_NUM_THREADS");
    }
    OmpNumThreads(const OmpNumThreads&) = delete;
    OmpNumThreads& operator=(const OmpNumThreads&) = delete;

private:
    std::optional<std::string> old_;
};

// The usable CPUs count a CPU quota that OpenMP's default does not see; a
// maximum that the environment or the program chose is kept as it is.
TEST(CorvalCodecsParams, EveryCoreIsTheUsableCpusUnlessOpenMpWasTold) {
    {
        const OmpNumThreads unset(nullptr);
        EXPECT_EQ(CorvalCodecs({'q', -1}).params().threads, corval::usableCpus());
    }
    {
        const OmpNumThreads set("3");  // read by the runtime at start, so the maximum stays
        EXPECT_EQ(CorvalCodecs({'q', -1}).params().threads, omp_get_max_threads());
    }
    const OmpNumThreads unset(nullptr);
    const int before = omp_get_max_threads();
    omp_set_num_threads(omp_get_num_procs() + 5);
    EXPECT_EQ(CorvalCodecs({'q', -1}).params().threads, omp_get_num_procs() + 5);
    omp_set_num_threads(before);
}
#endif

TEST(CorvalCodecsParams, StoresAnyCodecValueUnexamined) {
    for (const std::int32_t codec : {std::int32_t{'x'}, 0, -1, 'b' + 256})
        EXPECT_EQ(CorvalCodecs({codec, 2}).params().codec, codec);
}

TEST(CorvalCodecsParams, CopyAssignmentTakesTheNormalisedParameters) {
    CorvalCodecs target({'b', 7});
    const CorvalCodecs source({'p', -5});
    target = source;
    EXPECT_EQ(target.params().codec, 'p');
    EXPECT_EQ(target.params().threads, 1);
}

// Callers write `CorvalCodecs codecs = params;`: the constructor is not explicit.
TEST(CorvalCodecsParams, CopyInitialisesFromParams) {
    const CorvalCodecs::Params params{'b', 3};
    CorvalCodecs codecs = params;
    EXPECT_EQ(codecs.params().codec, 'b');
    EXPECT_EQ(codecs.params().threads, 3);
}

TEST(CorvalBytesSharing, CopyOutlivesTheSource) {
    CorvalBytes copy;
    {
        CorvalBytes source{std::shared_ptr<char>(new char[4]{'a', 'b', 'c', 'd'},
                                                 std::default_delete<char[]>()),
                           4};
        copy = source;
        EXPECT_EQ(source.data.use_count(), 2);
    }
    EXPECT_EQ(copy.data.use_count(), 1);
    EXPECT_EQ(std::memcmp(copy.data.get(), "abcd", 4), 0);
}

TEST(CorvalBytesSharing, ViewReleasesNothing) {
    char storage[3] = {1, 2, 3};
    {
        const CorvalBytes view{std::shared_ptr<char>(storage, DoNothingDeleter()), sizeof storage};
        EXPECT_EQ(view.data.get(), storage);
    }
    EXPECT_EQ(storage[2], 3);  // still ours; ASan would flag a delete of a stack array
}

TEST(ErrorCodeText, EveryCodeHasItsOwnSentence) {
    const CorvalCodecs::ErrorCode codes[] = {
        CorvalCodecs::Ok,          CorvalCodecs::FileOpenError, CorvalCodecs::FileReadError,
        CorvalCodecs::FileWriteError, CorvalCodecs::EncodeError, CorvalCodecs::DecodeError,
        CorvalCodecs::ExtensionMismatch};
    for (const auto a : codes) {
        for (const auto b : codes) {
            if (a != b) {
                EXPECT_STRNE(toString(a), toString(b));
            }
        }
    }
    EXPECT_STREQ(toString(static_cast<CorvalCodecs::ErrorCode>(-4)), "Unknown result code.");
}

} // namespace
