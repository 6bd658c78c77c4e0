#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "FaultTestSupport.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

// load opens the file once, takes its size from the open file and reads that
// many bytes; save writes into the file it inspected. The wrappers of fstat
// and open (SystemCallFaults.h) change the file right after load takes the
// size, or right before save opens the file it writes in place, every time.
namespace {

using namespace corval::test;

const std::string kContent(4096, 'c');
const std::string kOther(4096, 'o');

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
        // After the size is taken.
        const Armed armed(after_next_fstat, [&] { change.change(path); });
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

const std::string kOld = "old content";
const std::string kNew = "new content, longer than the old";

// The file that another program puts at the target, and keeps open so that
// its bytes can be read once it has lost its name.
struct Newcomer {
    fs::path aside;
    int fd = -1;
    ~Newcomer() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string content() const {
        std::string got(64, '\0');
        const ssize_t length = ::pread(fd, got.data(), got.size(), 0);
        return got.substr(0, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    }
};

struct SaveChange {
    const char* name;
    // What happens to the target between the save's look and its open.
    void (*change)(const fs::path& target, Newcomer& newcomer);
    // What the newcomer holds afterwards, when there is one.
    const char* newcomer_holds;
};

void PrintTo(const SaveChange& change, std::ostream* out) { *out << change.name; }

void makeNewcomer(const fs::path& target, Newcomer& newcomer) {
    newcomer.aside = target.parent_path() / "newcomer.prvl";
    writeFile(newcomer.aside, "newcomer");
    newcomer.fd = ::open(newcomer.aside.c_str(), O_RDONLY | O_CLOEXEC);
}

class SaveWhileTheTargetChanges : public FaultTest, public ::testing::WithParamInterface<SaveChange> {};

// The target has a second name, so the save writes in place; between its
// look and its open the path comes to name another file or none. The save
// looks again and decides on what is there now, and the file it first saw
// keeps its bytes under its other name.
TEST_P(SaveWhileTheTargetChanges, DecidesOnTheFileThereNow) {
    const SaveChange& change = GetParam();
    const fs::path target = folder / "c.prvl";
    writeFile(target, kOld);
    fs::create_hard_link(target, folder / "first-seen.prvl");
    Newcomer newcomer;
    const LogCapture log;
    {
        const Armed armed(before_next_open, [&] { change.change(target, newcomer); });
        EXPECT_EQ(codecs.save(target.c_str(), ownedCopy(std::vector<char>(kNew.begin(), kNew.end()))),
                  CorvalCodecs::Ok);
    }
    EXPECT_EQ(maskedElapsed(log.messages("save")), (std::vector<std::string>{"Start", kElapsed}));
    EXPECT_EQ(fileContent(target), kNew);
    EXPECT_EQ(fileContent(folder / "first-seen.prvl"), kOld);
    if (newcomer.fd >= 0) {
        EXPECT_EQ(newcomer.content(), change.newcomer_holds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveWhileTheTargetChanges,
    ::testing::Values(
        // Replaced, not written into: it has one name.
        SaveChange{"ReplacedByAFileWithOneName",
                   [](const fs::path& target, Newcomer& newcomer) {
                       makeNewcomer(target, newcomer);
                       fs::rename(newcomer.aside, target);
                   },
                   "newcomer"},
        // Written in place: it has a second name, and it is the file inspected now.
        SaveChange{"ReplacedByAFileWithTwoNames",
                   [](const fs::path& target, Newcomer& newcomer) {
                       makeNewcomer(target, newcomer);
                       fs::create_hard_link(newcomer.aside, target.parent_path() / "newcomer-second.prvl");
                       fs::rename(newcomer.aside, target);
                   },
                   "new content, longer than the old"},
        // Created again, as for a path where nothing is.
        SaveChange{"RemovedFromThePath", [](const fs::path& target, Newcomer&) { fs::remove(target); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
