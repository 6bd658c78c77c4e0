#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "FaultTestSupport.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

// load takes a file's size and then reads that many bytes. The link step
// wraps std::filesystem::file_size(const path&, std::error_code&) (see
// CMakeLists.txt), so a test can change the file just before or just after
// the size is taken, every time, with nothing in the library to let it.
namespace corval::test {

struct AroundSizeCheck {
    std::function<void(const fs::path&)> before;
    std::function<void(const fs::path&)> after;
};
AroundSizeCheck around_size_check;

std::uintmax_t realFileSize(const fs::path& path, std::error_code& error) noexcept
    asm("__real_" CORVAL_FILE_SIZE_SYMBOL);
std::uintmax_t wrappedFileSize(const fs::path& path, std::error_code& error) noexcept
    asm("__wrap_" CORVAL_FILE_SIZE_SYMBOL);

std::uintmax_t wrappedFileSize(const fs::path& path, std::error_code& error) noexcept {
    if (around_size_check.before)
        around_size_check.before(path);
    const std::uintmax_t size = realFileSize(path, error);
    if (around_size_check.after)
        around_size_check.after(path);
    return size;
}

} // namespace corval::test

namespace {

using namespace corval::test;

const std::string kContent(4096, 'c');

// Arms the wrapper for one scope, so no other call of the test sees it.
class SizeCheckFault {
public:
    explicit SizeCheckFault(AroundSizeCheck fault) { around_size_check = std::move(fault); }
    ~SizeCheckFault() { around_size_check = {}; }
    SizeCheckFault(const SizeCheckFault&) = delete;
    SizeCheckFault& operator=(const SizeCheckFault&) = delete;
};

void removeFile(const fs::path& path) { fs::remove(path); }
void truncateToHalf(const fs::path& path) { fs::resize_file(path, kContent.size() / 2); }
void truncateToNothing(const fs::path& path) { fs::resize_file(path, 0); }
void replaceByAFolder(const fs::path& path) {
    fs::remove(path);
    fs::create_directory(path);
}

struct SizeRace {
    const char* name;
    AroundSizeCheck fault;
    CorvalCodecs::ErrorCode code;
    std::string message;
};

class LoadRacingAChange : public FaultTest, public ::testing::WithParamInterface<SizeRace> {};

TEST_P(LoadRacingAChange, FailsAndLeavesTheCallersBuffer) {
    const SizeRace& race = GetParam();
    const fs::path path = folder / "c.prvl";
    writeFile(path, kContent);
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    CorvalBytes bytes = before;
    const LogCapture log;
    {
        const SizeCheckFault fault(race.fault);
        EXPECT_EQ(codecs.load(path.string().c_str(), bytes), race.code);
    }
    EXPECT_EQ(log.messages("load"), (std::vector<std::string>{"Start", race.message}));
    EXPECT_EQ(bytes.data, before.data);
    EXPECT_EQ(bytesOf(bytes), (std::vector<char>{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadRacingAChange,
    ::testing::Values(
        SizeRace{"RemovedBeforeTheSizeIsTaken", {removeFile, {}}, CorvalCodecs::FileOpenError,
                 "File open error."},
        SizeRace{"RemovedAfterTheSizeIsTaken", {{}, removeFile}, CorvalCodecs::FileOpenError,
                 "File open error."},
        SizeRace{"TruncatedAfterTheSizeIsTaken", {{}, truncateToHalf}, CorvalCodecs::FileReadError,
                 "File read error."},
        SizeRace{"EmptiedAfterTheSizeIsTaken", {{}, truncateToNothing}, CorvalCodecs::FileReadError,
                 "File read error."},
        // A folder opens for reading; its read is what fails.
        SizeRace{"ReplacedByAFolderAfterTheSizeIsTaken", {{}, replaceByAFolder}, CorvalCodecs::FileReadError,
                 "File read error."}),
    [](const auto& info) { return std::string(info.param.name); });

// load reads as many bytes as the size it saw: a file that grows meanwhile
// gives its first bytes, what it held when load looked at it.
TEST_F(FaultTest, LoadOfAFileThatGrowsAfterTheSizeIsTakenGivesTheBytesItSaw) {
    const fs::path path = folder / "c.prvl";
    writeFile(path, kContent);
    CorvalBytes bytes;
    const LogCapture log;
    {
        const SizeCheckFault fault({{}, [](const fs::path& grown) {
                                        std::ofstream(grown, std::ios::binary | std::ios::app) << "more";
                                    }});
        ASSERT_EQ(codecs.load(path.string().c_str(), bytes), CorvalCodecs::Ok);
    }
    EXPECT_EQ(std::string(bytes.data.get(), bytes.size), kContent);
    EXPECT_EQ(fileContent(path), kContent + "more");
    EXPECT_EQ(maskedElapsed(log.messages("load")), (std::vector<std::string>{"Start", kElapsed}));
}

} // namespace
