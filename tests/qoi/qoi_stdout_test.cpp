/*
 * Four threads encode and decode through codecs of their own while stdout is captured; the text is
 * then split at newlines to check each line's wording and the total count.
 */
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QoiTestSupport.h"
#include "codecs/QoiCodec.h"

using namespace corval;

namespace {

using corval::test::noiseImage;

// Shards of one image are coded on several threads at once; every line they
// print must still arrive whole, never torn by another thread's line.
TEST(QoiStandardOutput, ConcurrentShardsPrintWholeLines) {
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 300;
    const cv::Mat good = noiseImage(3, 5, CV_8UC3);
    const cv::Mat refused(2, 3, CV_8UC4);
    // Four zeroed bytes are fewer than a QOI header's 14, so the decode is refused; the array
    // deleter matches new char[4].
    CorvalBytes garbage{std::shared_ptr<char>(new char[4](), std::default_delete<char[]>()), 4};

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            const QoiCodec codec;
            for (int i = 0; i < kCallsEach; ++i) {
                CorvalBytes payload;
                codec.encode(good, payload);
                codec.encode(refused, payload);
                cv::Mat target;
                codec.decode(target, garbage);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Taken after the joins, so no thread is still printing when the capture ends.
    const std::string text = testing::internal::GetCapturedStdout();

    const std::regex line("Image size: 5 x 3 x 3|Image size: 3 x 2 x 4|Unsupported image channels: "
                          "4|Invalid image header.");
    std::size_t count = 0;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos;
         begin = end + 1, ++count) {
        const std::string one = text.substr(begin, end - begin);
        ASSERT_TRUE(std::regex_match(one, line)) << "torn line: " << one;
    }
    // begin is one past the last newline, so an unterminated tail leaves it short of the size.
    EXPECT_EQ(begin, text.size()) << "the output ends inside a line";
    // A round prints one line for good, two for refused and one for garbage: 4 * 300 * 4 = 4800.
    EXPECT_EQ(count, std::size_t{kThreads} * kCallsEach * 4);
}

}  // namespace
