#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "FaultTestSupport.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

// load opens the file once, takes its size from the open file and reads that
// many bytes. The fstat wrapper (SystemCallFaults.h) changes the file right
// after the size is taken, every time.
namespace {

using namespace corval::test;

const std::string kContent(4096, 'c');
const std::string kOther(4096, 'o');

// Arms the hook for one scope, so no other call of the test sees it.
class AfterTheSizeIsTaken {
public:
    explicit AfterTheSizeIsTaken(std::function<void()> change) { after_next_fstat = std::move(change); }
    ~AfterTheSizeIsTaken() { after_next_fstat = nullptr; }
    AfterTheSizeIsTaken(const AfterTheSizeIsTaken&) = delete;
    AfterTheSizeIsTaken& operator=(const AfterTheSizeIsTaken&) = delete;
};

void removeFile(const fs::path& path) { fs::remove(path); }
void replaceByRename(const fs::path& path) {
    writeFile(path.string() + ".new", kOther);
    fs::rename(path.string() + ".new", path);
}
void replaceByAFolder(const fs::path& path) {
    fs::remove(path);
    fs::create_directory(path);
}
void truncateToHalf(const fs::path& path) { fs::resize_file(path, kContent.size() / 2); }
void truncateToNothing(const fs::path& path) { fs::resize_file(path, 0); }
void grow(const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }
// Same size, new bytes: only the modification time tells.
void rewriteInPlace(const fs::path& path) {
    std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << kOther;
}

struct LoadChange {
    const char* name;
    void (*change)(const fs::path&);
    CorvalCodecs::ErrorCode code;
    std::vector<std::string> messages;  // after "Start"
};

void PrintTo(const LoadChange& change, std::ostream* out) { *out << change.name; }

class LoadWhileTheFileChanges : public FaultTest, public ::testing::WithParamInterface<LoadChange> {};

// A load gives the bytes of the file it opened, whole, or fails and leaves
// the caller's buffer as it was.
TEST_P(LoadWhileTheFileChanges, GivesTheOpenedFileWholeOrFails) {
    const LoadChange& change = GetParam();
    const fs::path path = folder / "c.prvl";
    writeFile(path, kContent);
    // An old time, so that a change now is a change of time however coarse the clock.
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), long_ago, 0);
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    CorvalBytes bytes = before;
    const LogCapture log;
    {
        const AfterTheSizeIsTaken armed([&] { change.change(path); });
        EXPECT_EQ(codecs.load(path.string().c_str(), bytes), change.code);
    }
    std::vector<std::string> expected{"Start"};
    expected.insert(expected.end(), change.messages.begin(), change.messages.end());
    EXPECT_EQ(maskedElapsed(log.messages("load")), expected);
    if (change.code == CorvalCodecs::Ok) {
        EXPECT_EQ(std::string(bytes.data.get(), bytes.size), kContent);
    } else {
        EXPECT_EQ(bytes.data, before.data);
        EXPECT_EQ(bytesOf(bytes), (std::vector<char>{'o', 'l', 'd'}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadWhileTheFileChanges,
    ::testing::Values(
        // The open file stays whole whatever happens to its name.
        LoadChange{"RemovedAfterTheSizeIsTaken", removeFile, CorvalCodecs::Ok, {kElapsed}},
        LoadChange{"ReplacedByRenameAfterTheSizeIsTaken", replaceByRename, CorvalCodecs::Ok, {kElapsed}},
        LoadChange{"ReplacedByAFolderAfterTheSizeIsTaken", replaceByAFolder, CorvalCodecs::Ok, {kElapsed}},
        // The open file itself changes: whatever was read is not what any writer wrote.
        LoadChange{"TruncatedAfterTheSizeIsTaken", truncateToHalf, CorvalCodecs::FileReadError,
                   {"File read error."}},
        LoadChange{"EmptiedAfterTheSizeIsTaken", truncateToNothing, CorvalCodecs::FileReadError,
                   {"File read error."}},
        LoadChange{"GrownAfterTheSizeIsTaken", grow, CorvalCodecs::FileReadError, {"File read error."}},
        LoadChange{"RewrittenInPlaceAfterTheSizeIsTaken", rewriteInPlace, CorvalCodecs::FileReadError,
                   {"File read error."}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
