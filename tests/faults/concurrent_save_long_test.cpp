#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "FaultTestSupport.h"
#include "InPlaceRace.h"
#include "StressContents.h"
#include "support/BufferTestSupport.h"

// Saver processes racing each other, a reader and a program that renames
// files over the same path. Each stops after a fixed number of saves and
// prints its figures.
namespace {

using namespace corval::test;

constexpr int kSavers = 6;
constexpr long kSavesEach = 150;
constexpr std::size_t kContentBase = 60000;

enum class FileSystem { BuildFolder, Tmpfs };

class SixSaversOneReader : public FaultTest, public ::testing::WithParamInterface<FileSystem> {};

// Every load gives one saver's container whole: the savers replace the file
// each time, never write into one that another has just put in place.
TEST_P(SixSaversOneReader, EveryReadIsOneSaversContainerWhole) {
    std::unique_ptr<ScratchMount> mount;
    if (GetParam() == FileSystem::Tmpfs) {
        std::string why_not;
        mount = ScratchMount::over(folder, "size=64m", why_not);
        if (!mount)
            GTEST_SKIP() << why_not;
    }
    std::vector<std::vector<char>> contents;
    for (int which = 0; which < kSavers; ++which)
        contents.push_back(stressContent(which, kContentBase));
    const fs::path target = folder / "c.qrvl";
    ASSERT_EQ(codecs.save(target.c_str(), ownedCopy(contents[0])), CorvalCodecs::Ok);

    std::vector<std::unique_ptr<SaveRounds>> savers;
    for (int which = 0; which < kSavers; ++which)
        savers.push_back(std::make_unique<SaveRounds>(target, kSavesEach, which, kContentBase));
    const auto anyRunning = [&] {
        bool running = false;
        for (const auto& saver : savers)
            running = saver->running() || running;
        return running;
    };
    long reads = 0;
    long empty = 0;
    long foreign = 0;
    long failed = 0;
    while (anyRunning()) {
        CorvalBytes bytes;
        ++reads;
        const CorvalCodecs::ErrorCode loaded = codecs.load(target.c_str(), bytes);
        if (loaded != CorvalCodecs::Ok) {
            ++(bytes.size == 0 && loaded == CorvalCodecs::FileReadError ? empty : failed);
            continue;
        }
        const std::vector<char> got = bytesOf(bytes);
        if (std::find(contents.begin(), contents.end(), got) == contents.end())
            ++foreign;
    }
    long saves = 0;
    for (const auto& saver : savers) {
        const SaveRounds::Figures figures = saver->finish();
        ASSERT_TRUE(figures.completed);
        EXPECT_EQ(figures.failed + figures.refused, 0);
        saves += figures.saved;
    }
    const long torn = empty + foreign + failed;
    std::printf("%s: %d savers, %ld saves, %ld reads, %ld torn (%ld empty, %ld not a whole container, "
                "%ld failed)\n",
                GetParam() == FileSystem::Tmpfs ? "tmpfs" : "build folder", kSavers, saves, reads, torn, empty,
                foreign, failed);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SixSaversOneReader, ::testing::Values(FileSystem::BuildFolder, FileSystem::Tmpfs),
                         [](const auto& info) {
                             return info.param == FileSystem::Tmpfs ? "Tmpfs" : "BuildFolder";
                         });

constexpr long kSavesAgainstRenames = 20000;
// Each stays open until the end, within the descriptors a process may have.
constexpr rlim_t kMostProtectedFiles = 800;
const std::string kWritableContent = "a writable file the saver may overwrite";

// A file of the saver's user, made aside and renamed over the target.
class FileForTheTarget {
public:
    FileForTheTarget(const fs::path& folder, int number, const std::string& content, mode_t mode,
                     const BoundUser& user)
        : content_(content), aside_(folder / ("aside-" + std::to_string(number))) {
        fd_ = ::open(aside_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::write(fd_, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
            ::fchown(fd_, user.uid, user.gid) != 0 || ::fchmod(fd_, mode) != 0)
            ADD_FAILURE() << "cannot make " << aside_ << ": " << std::strerror(errno);
    }
    ~FileForTheTarget() { ::close(fd_); }
    FileForTheTarget(const FileForTheTarget&) = delete;
    FileForTheTarget& operator=(const FileForTheTarget&) = delete;

    // A second name keeps the saver from replacing it: it writes in place.
    void addSecondName(const fs::path& name) const { fs::create_hard_link(aside_, name); }
    void renameOver(const fs::path& target) const { fs::rename(aside_, target); }

    // Whether the file still holds exactly what it was made with.
    bool untouched() const {
        struct stat status {};
        std::string now(content_.size(), '\0');
        return ::fstat(fd_, &status) == 0 && static_cast<std::size_t>(status.st_size) == content_.size() &&
               ::pread(fd_, now.data(), now.size(), 0) == static_cast<ssize_t>(now.size()) && now == content_;
    }

private:
    std::string content_;
    fs::path aside_;
    int fd_ = -1;
};

class SaveRacedByRenames : public FaultTest {};

// A saver whom permission bits bind saves while another program renames
// over the target, in turn, a file the saver may write and one of mode
// 0444, every other one with a second name. However the renames fall
// between the saver's looks, it never writes into a write-protected file.
TEST_F(SaveRacedByRenames, NeverWritesIntoAWriteProtectedFile) {
    std::string why_not;
    const std::optional<BoundUser> user = handOverToABoundUser(folder, why_not);
    if (!user)
        GTEST_SKIP() << why_not;
    const fs::path target = folder / "c.prvl";
    const fs::path second_names = folder / "second-names";
    fs::create_directory(second_names);
    FileForTheTarget(folder, -1, kWritableContent, 0644, *user).renameOver(target);

    SaveRounds saver(target, kSavesAgainstRenames, 0, 4096, user);
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    const std::size_t most_protected = std::min(kMostProtectedFiles, descriptors.rlim_cur - 100);
    std::vector<std::unique_ptr<FileForTheTarget>> protected_files;
    int renames = 0;
    while (saver.running() && protected_files.size() < most_protected) {
        const bool write_protected = renames % 2 == 1;
        auto file = std::make_unique<FileForTheTarget>(
            folder, renames, write_protected ? "write-protected file " + std::to_string(renames) : kWritableContent,
            write_protected ? 0444 : 0644, *user);
        if (renames % 4 >= 2)
            file->addSecondName(second_names / std::to_string(renames));
        file->renameOver(target);
        ++renames;
        if (write_protected)
            protected_files.push_back(std::move(file));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const SaveRounds::Figures figures = saver.finish();
    ASSERT_TRUE(figures.completed) << "the saver did not run as its user";
    int written_into = 0;
    for (const auto& file : protected_files)
        written_into += file->untouched() ? 0 : 1;
    std::printf("%ld saves (%ld saved, %ld refused, %ld failed) against %d renames, %zu of a write-protected "
                "file: %d written into\n",
                kSavesAgainstRenames, figures.saved, figures.refused, figures.failed, renames,
                protected_files.size(), written_into);
    EXPECT_EQ(written_into, 0);
    EXPECT_EQ(figures.failed, 0);
    // Both sides of the race were met.
    EXPECT_GT(figures.saved, 0);
    EXPECT_GT(figures.refused, 0);
}

// Savers writing one hard-linked file in place while readers load it, on the
// build folder's file system and on tmpfs, with each saver's ftruncate on
// time and delayed. Every save and load must end whole or as a reported
// failure.
struct InPlaceSetting {
    const char* name;
    bool tmpfs;
    int truncate_delay;
};

void PrintTo(const InPlaceSetting& setting, std::ostream* out) { *out << setting.name; }

class InPlaceSaversAndReaders : public FaultTest, public ::testing::WithParamInterface<InPlaceSetting> {
protected:
    void TearDown() override {
        if (!shared_memory_folder.empty())
            fs::remove_all(shared_memory_folder);
    }
    fs::path shared_memory_folder;
};

constexpr long kTmpfsMagic = 0x01021994;

TEST_P(InPlaceSaversAndReaders, LeaveWholeFilesAndWholeReads) {
    fs::path where = folder;
    if (GetParam().tmpfs) {
        struct statfs mounted {};
        if (::statfs("/dev/shm", &mounted) != 0 || mounted.f_type != kTmpfsMagic)
            GTEST_SKIP() << "/dev/shm is no tmpfs here";
        shared_memory_folder = fs::path("/dev/shm") / ("corval-faults-" + std::to_string(::getpid()));
        fs::remove_all(shared_memory_folder);
        fs::create_directories(shared_memory_folder);
        where = shared_memory_folder;
    }
    const InPlaceRaceFigures figures = raceInPlaceSaves(
        where, {.savers = 6, .saves_each = 300, .readers = 4, .loads_each = 900, .content_base = kContentBase,
                .truncate_delay = GetParam().truncate_delay});
    std::printf("%s: %ld saves (%ld failed), %ld loads (%ld failed, %ld torn), file %s\n", GetParam().name,
                figures.saves, figures.failed_saves, figures.loads, figures.failed_loads, figures.torn_loads,
                figures.file_whole ? "whole" : "TORN");
    ASSERT_TRUE(figures.savers_completed);
    EXPECT_EQ(figures.failed_saves, 0);
    EXPECT_EQ(figures.torn_loads, 0);
    EXPECT_EQ(figures.failed_loads, 0);
    EXPECT_TRUE(figures.file_whole);
}

INSTANTIATE_TEST_SUITE_P(Table, InPlaceSaversAndReaders,
                         ::testing::Values(InPlaceSetting{"BuildFolder", false, 0},
                                           InPlaceSetting{"BuildFolderLateTruncate", false, 1000},
                                           InPlaceSetting{"Tmpfs", true, 0},
                                           InPlaceSetting{"TmpfsLateTruncate", true, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
