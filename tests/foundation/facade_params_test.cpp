#include <climits>
#include <cstring>

#include <gtest/gtest.h>
#include <omp.h>

#include "CorvalCodecs.h"

namespace {

struct ThreadCase {
    std::int32_t requested;
    std::int32_t expected;  // 0 stands for omp_get_max_threads()
};

class ThreadNormalisation : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadNormalisation, GivesAPositiveCount) {
    const auto [requested, expected] = GetParam();
    const CorvalCodecs codecs({'q', requested});
    EXPECT_EQ(codecs.params().threads, expected == 0 ? omp_get_max_threads() : expected);
    EXPECT_EQ(codecs.params().codec, 'q');
}

INSTANTIATE_TEST_SUITE_P(Requests, ThreadNormalisation,
                         ::testing::Values(ThreadCase{-1, 0}, ThreadCase{0, 1}, ThreadCase{-2, 1},
                                           ThreadCase{INT_MIN, 1}, ThreadCase{1, 1},
                                           ThreadCase{5, 5}, ThreadCase{64, 64}));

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
