// No exception leaves a C function: each becomes the function's code and one
// log line.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "CorvalCodecs.h"
#include "c_api/CApiTestSupport.h"
#include "c_api/CallGuard.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using namespace corval::test;

// One table row: raise throws inside the guard, and line is the log text expected for it.
struct Thrown {
    const char* name;
    std::function<void()> raise;
    std::string line;  // the whole line, or its start when prefix_only
    bool prefix_only = false;
};

// Its text has an inner and a trailing line feed; the log has to show the inner one as a space and
// the trailing one not at all.
struct TwoLines : std::exception {
    const char* what() const noexcept override { return "first\nsecond\n"; }
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const Thrown& thrown, std::ostream* out) { *out << thrown.name; }

class Guarded : public ::testing::TestWithParam<Thrown> {};

// Calls the guard directly, with the log name, the failure code and a body that throws before it
// can return CORVAL_OK.
TEST_P(Guarded, BecomesTheFailureCodeAndOneLogLine) {
    corval_result code = 0;
    const auto lines = linesOf([&] {
        code = corval::c_api::guarded("encode", CORVAL_ENCODE_ERROR, [&]() -> corval_result {
            GetParam().raise();
            return CORVAL_OK;
        });
    });
    EXPECT_EQ(code, CORVAL_ENCODE_ERROR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "encode");
    const std::string& message = lines[0].message;
    // Text from OpenCV and the standard library varies between builds after its start, so just the
    // prefix is compared.
    if (GetParam().prefix_only)
        EXPECT_TRUE(message.starts_with(GetParam().line)) << message;
    else
        EXPECT_EQ(message, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Guarded,
    ::testing::Values(
        Thrown{"BadAlloc", [] { throw std::bad_alloc(); }, "Exception: std::bad_alloc"},
        Thrown{"TextOfSeveralLines", [] { throw TwoLines(); }, "Exception: first second"},
        Thrown{"OpenCv", [] { CV_Error(cv::Error::StsNoMem, "no memory"); }, "Exception: OpenCV(", true},
        Thrown{"FileSystem",
               [] {
                   throw std::filesystem::filesystem_error("exists", std::make_error_code(std::errc::permission_denied));
               },
               "Exception: filesystem error", true},
        Thrown{"NotAStandardException", [] { throw 42; }, "Exception: of an unknown type"}),
    [](const ::testing::TestParamInfo<Thrown>& info) { return std::string(info.param.name); });

// Linux only (RLIMIT_AS); sanitizers reserve far more address space than the
// limit leaves.
#if !defined(_WIN32) && !defined(CORVAL_TEST_SANITIZED)

// Allocations beyond a small margin fail while it lives: the address space
// is held to what the process has mapped now plus the margin.
class AddressSpaceLimit {
public:
    // The first number in statm is the mapped size in pages: 50000 pages of 4096 bytes plus a 32
    // MiB margin give a limit of 238354432 bytes. Just the soft limit is lowered; a process may
    // raise that again up to its hard limit, which the destructor relies on.
    explicit AddressSpaceLimit(std::uint64_t margin) {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        rlimit limited = saved_;
        limited.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + margin;
        setrlimit(RLIMIT_AS, &limited);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    // A copy would restore the old limit a second time, possibly while another limit is in force.
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit saved_{};
};

constexpr std::uint64_t kMargin = std::uint64_t{32} << 20;

// A file whose size needs more memory than the limit leaves: loading it
// throws std::bad_alloc from the C++ call.
TEST(ExceptionsOfTheCppCalls, LoadAndReadOfAFileTooLargeForMemory) {
    const std::string path = "huge.qrvl";
    std::ofstream(path).close();
    // 1 GiB is 32 times the margin, so a buffer for the contents cannot fit.
    std::filesystem::resize_file(path, std::uint64_t{1} << 30);  // sparse: no disk used
    {
        // The block ends the limit before the test goes on, so later allocations are not affected.
        const AddressSpaceLimit limit(kMargin);
        CorvalBytes bytes;
        EXPECT_THROW(CorvalCodecs({'q', 1}).load(path.c_str(), bytes), std::bad_alloc);
    }
    void* data = nullptr;
    std::uint64_t size = 0;
    corval_image image{};
    corval_result loaded = 0;
    corval_result read = 0;
    // The limit ends with the lambda, before linesOf gathers the lines.
    const auto lines = linesOf([&] {
        const AddressSpaceLimit limit(kMargin);
        loaded = corval_load(path.c_str(), &data, &size);
        read = corval_read(corval_params{'q', 1}, path.c_str(), &image);
    });
    EXPECT_EQ(loaded, CORVAL_FILE_READ_ERROR);
    EXPECT_EQ(read, CORVAL_FILE_READ_ERROR);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(image.data, nullptr);
    // The second load line comes from corval_read, which loads the file first; its exception is
    // logged under read, the C function that caught it.
    EXPECT_EQ(lines, (std::vector<LogLine>{{"load", "Start"},
                                           {"load", "Exception: std::bad_alloc"},
                                           {"load", "Start"},
                                           {"read", "Exception: std::bad_alloc"}}));
    std::filesystem::remove(path);
}

// A container of a large plain image is small; the image it decodes to does
// not fit: OpenCV's allocation throws cv::Exception from the C++ call.
TEST(ExceptionsOfTheCppCalls, DecodeOfAnImageTooLargeForMemory) {
    // 4000 x 6000 x 3 is 72000000 bytes, more than twice the margin of 33554432.
    const cv::Mat plain(4000, 6000, CV_8UC3, cv::Scalar(1, 2, 3));
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({'q', 2}).encode(plain, container), CorvalCodecs::Ok);
    // Holding the container below 8 MiB leaves the decoded image as the thing that does not fit.
    ASSERT_LT(container.size, kMargin / 4);
    {
        const AddressSpaceLimit limit(kMargin);
        cv::Mat image;
        EXPECT_THROW(CorvalCodecs({'q', 1}).decode(image, container), cv::Exception);
    }
    // Allocated before the limit, so decode_into fails on memory asked for during the call, not on
    // the caller's buffer, which must keep its 9s.
    cv::Mat target(plain.size(), plain.type(), cv::Scalar::all(9));
    const corval_image into = descriptorOf(target);
    corval_image handed{};
    corval_result decoded = 0;
    corval_result decoded_into = 0;
    const auto lines = linesOf([&] {
        const AddressSpaceLimit limit(kMargin);
        decoded = corval_decode(corval_params{'q', 1}, container.data.get(), container.size, &handed);
        decoded_into = corval_decode_into(corval_params{'q', 1}, container.data.get(), container.size, &into);
    });
    EXPECT_EQ(decoded, CORVAL_DECODE_ERROR);
    EXPECT_EQ(decoded_into, CORVAL_DECODE_ERROR);
    EXPECT_EQ(handed.data, nullptr);
    EXPECT_EQ(cv::countNonZero(target.reshape(1) != 9), 0);
    // Kept are the function and the first 18 characters, exactly "Exception: OpenCV("; what
    // follows depends on the OpenCV build. Both calls log as decode.
    std::vector<std::string> exceptions;
    for (const LogLine& line : lines)
        if (line.message.starts_with("Exception: "))
            exceptions.push_back(line.function + ": " + line.message.substr(0, 18));
    EXPECT_EQ(exceptions, (std::vector<std::string>{"decode: Exception: OpenCV(", "decode: Exception: OpenCV("}));
}

#endif

} // namespace
