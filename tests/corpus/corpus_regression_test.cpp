// Every input a fuzz target found harmful stays refused: containers through
// decode with one and three threads and through read, shard payloads through
// the codec their folder names. None may leave an image behind, and under
// AddressSanitizer none may ask for a block out of proportion to its size.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "CorvalCodecs.h"
#include "codecs/CodecRegistry.h"
#include "support/BufferTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVAL_ALLOCATION_PROBE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVAL_ALLOCATION_PROBE 1
#endif
#endif

#ifdef CORVAL_ALLOCATION_PROBE
#include <sanitizer/allocator_interface.h>
#endif

using namespace corval;

namespace {

namespace fs = std::filesystem;
using corval::test::ownedCopy;

const std::vector<std::string> kFindings = {
#include "corpus_files.inc"
};

// A few hundred hostile bytes have no business asking for more than this in
// one block: the largest image they could honestly hold is far smaller.
constexpr std::size_t kLargestReasonableBlock = 256u << 20;

std::atomic<std::size_t> largest_block{0};

// The largest block allocated while it lives, on every thread; measured only
// under AddressSanitizer, whose allocator calls a hook for each block.
class LargestAllocation {
public:
    LargestAllocation() {
        largest_block.store(0);
        installHook();
    }

    static bool measured() {
#ifdef CORVAL_ALLOCATION_PROBE
        return true;
#else
        return false;
#endif
    }
    std::size_t bytes() const { return largest_block.load(); }

private:
    static void installHook() {
#ifdef CORVAL_ALLOCATION_PROBE
        static const int installed = __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, std::size_t size) {
                std::size_t seen = largest_block.load(std::memory_order_relaxed);
                while (size > seen && !largest_block.compare_exchange_weak(seen, size)) {
                }
            },
            [](const volatile void*) {});
        (void)installed;
#endif
    }
};

void expectNoHugeBlock(const LargestAllocation& probe) {
    if (probe.measured()) {
        EXPECT_LE(probe.bytes(), kLargestReasonableBlock);
    }
}

// A finding whose fix has not landed yet has a file name that begins with
// kAwaitingFix; its cases are instantiated disabled until the prefix goes.
constexpr std::string_view kAwaitingFix = "DISABLED_";

bool isAwaitingFix(const std::string& path) {
    return fs::path(path).filename().string().starts_with(kAwaitingFix);
}

std::vector<std::string> findingsIn(const std::string& folder, bool awaiting_fix) {
    std::vector<std::string> found;
    std::copy_if(kFindings.begin(), kFindings.end(), std::back_inserter(found), [&](const std::string& path) {
        return path.starts_with(folder + "/") && isAwaitingFix(path) == awaiting_fix;
    });
    return found;
}

fs::path corpusPath(const std::string& relative) { return fs::path(CORVAL_CORPUS_DIR) / relative; }

std::vector<char> fileBytes(const std::string& relative) {
    std::ifstream in(corpusPath(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's stem as a test name; the stem says what the input broke.
std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = fs::path(info.param).stem().string();
    if (name.starts_with(kAwaitingFix))
        name.erase(0, kAwaitingFix.size());
    std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

// A refused decode leaves the caller's image as it was, or empty once a
// shard failed after the image was made.
const cv::Mat kSentinel(3, 3, CV_8UC1, cv::Scalar(5));

void expectRefused(CorvalCodecs::ErrorCode code, const cv::Mat& image) {
    EXPECT_NE(code, CorvalCodecs::Ok);
    EXPECT_TRUE(image.empty() || corval::test::sameImage(image, kSentinel));
}

class ContainerFinding : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerFinding, DecodeRefusesItWithOneAndThreeThreads) {
    const std::vector<char> bytes = fileBytes(GetParam());
    ASSERT_FALSE(bytes.empty());
    for (const std::int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        cv::Mat image = kSentinel.clone();
        const LargestAllocation probe;
        const CorvalCodecs::ErrorCode code = CorvalCodecs({'q', threads}).decode(image, ownedCopy(bytes));
        EXPECT_EQ(code, CorvalCodecs::DecodeError);
        expectRefused(code, image);
        expectNoHugeBlock(probe);
    }
}

TEST_P(ContainerFinding, ReadRefusesTheFile) {
    cv::Mat image = kSentinel.clone();
    const LargestAllocation probe;
    expectRefused(CorvalCodecs({'q', 2}).read(corpusPath(GetParam()).string().c_str(), image), image);
    expectNoHugeBlock(probe);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ContainerFinding, ::testing::ValuesIn(findingsIn("containers", false)),
                         testName);
INSTANTIATE_TEST_SUITE_P(DISABLED_AwaitingFix, ContainerFinding,
                         ::testing::ValuesIn(findingsIn("containers", true)), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ContainerFinding);

// payloads/<codec letter>/<file>: one shard's payload, handed to that codec
// for bands of either type, small and of a size no file in the corpus has.
class PayloadFinding : public ::testing::TestWithParam<std::string> {};

TEST_P(PayloadFinding, CodecRefusesItForEveryBand) {
    const std::string codec_folder = fs::path(GetParam()).parent_path().filename().string();
    ASSERT_EQ(codec_folder.size(), 1u) << "payloads/ holds one folder per codec letter";
    const CodecPointer codec = createCodec(codec_folder[0]);
    ASSERT_TRUE(codec) << "no codec named " << codec_folder;
    const CorvalBytes payload = ownedCopy(fileBytes(GetParam()));
    for (const int type : {CV_8UC1, CV_8UC3}) {
        SCOPED_TRACE(type);
        cv::Mat target(5, 7, type, cv::Scalar::all(5));
        const LargestAllocation probe;
        EXPECT_FALSE(codec->decode(target, payload));
        expectNoHugeBlock(probe);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PayloadFinding, ::testing::ValuesIn(findingsIn("payloads", false)), testName);
INSTANTIATE_TEST_SUITE_P(DISABLED_AwaitingFix, PayloadFinding, ::testing::ValuesIn(findingsIn("payloads", true)),
                         testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PayloadFinding);

} // namespace
