#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "FaultTestSupport.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace corval::test;

const std::string kOldContent = "old content";
const std::string kTargetName = "old.prvl";

// The folder a case spoils: as root a small tmpfs of its own (root writes
// through permission bits, so only a read-only mount stops it); otherwise the
// plain folder, which permission bits can still make read-only.
class FaultyFolder {
public:
    // Null when the case needs a mount this process may not make; why_not says why.
    static std::unique_ptr<FaultyFolder> make(const fs::path& folder, const std::string& tmpfs_options,
                                              bool fills_up, std::string& why_not) {
        if (::geteuid() != 0) {
            if (fills_up) {
                why_not = "filling up a file system needs a small tmpfs of its own, and only root may mount one";
                return nullptr;
            }
            return std::unique_ptr<FaultyFolder>(new FaultyFolder(folder, nullptr));
        }
        auto mount = ScratchMount::over(folder, tmpfs_options, why_not);
        return mount ? std::unique_ptr<FaultyFolder>(new FaultyFolder(folder, std::move(mount))) : nullptr;
    }

    // Write rights back, so that the test's folder can be cleared.
    ~FaultyFolder() {
        if (!mount_)
            fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    }

    // Writes a filler file until the file system has no block left.
    void fillSpace() const {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
        }
    }

    void addSecondName() const { fs::create_hard_link(folder_ / kTargetName, folder_ / "second.prvl"); }

    // Creates empty files until the file system has no inode left.
    void fillInodes() const {
        for (int i = 0; std::ofstream(folder_ / ("filler" + std::to_string(i))).is_open(); ++i) {
        }
    }

    // Without a mount of its own, permission bits stand in for a read-only
    // file system: on the folder and on every file in it (save writes a
    // writable file in place when the folder takes no new file).
    void makeReadOnly() const {
        if (mount_) {
            mount_->remountReadOnly();
            return;
        }
        for (const auto& entry : fs::directory_iterator(folder_))
            fs::permissions(entry.path(), kWriteBits, fs::perm_options::remove);
        fs::permissions(folder_, kWriteBits, fs::perm_options::remove);
    }

private:
    static constexpr fs::perms kWriteBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

    FaultyFolder(fs::path folder, std::unique_ptr<ScratchMount> mount)
        : folder_(std::move(folder)), mount_(std::move(mount)) {}

    fs::path folder_;
    std::unique_ptr<ScratchMount> mount_;
};

// A folder holding an existing container file, about to be spoilt.
class FaultyFolderTest : public FaultTest {
protected:
    void prepare(const std::string& tmpfs_options, bool fills_up) {
        std::string why_not;
        faulty_ = FaultyFolder::make(folder, tmpfs_options, fills_up, why_not);
        if (!faulty_)
            GTEST_SKIP() << why_not;
        writeFile(target, kOldContent);
    }

    const fs::path target = folder / kTargetName;
    std::unique_ptr<FaultyFolder> faulty_;
};

struct SaveFault {
    const char* name;
    const char* tmpfs_options;
    bool fills_up;
    void (*spoil)(const FaultyFolder&);
    std::size_t buffer_size;
    CorvalCodecs::ErrorCode code;
    std::string message;
};

void PrintTo(const SaveFault& fault, std::ostream* out) { *out << fault.name; }

class SaveIntoAFaultyFolder : public FaultyFolderTest, public ::testing::WithParamInterface<SaveFault> {
protected:
    void SetUp() override {
        FaultyFolderTest::SetUp();
        prepare(GetParam().tmpfs_options, GetParam().fills_up);
        if (!IsSkipped())
            GetParam().spoil(*faulty_);
    }
    void TearDown() override { refuse_fallocate = false; }
};

// Every name in the folder with its content.
std::map<std::string, std::string> contentsIn(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : filesIn(folder))
        contents[name] = fileContent(folder / name);
    return contents;
}

TEST_P(SaveIntoAFaultyFolder, FailsAndKeepsTheOldFile) {
    const SaveFault& fault = GetParam();
    const auto before_names = filesIn(folder);
    const auto before = contentsIn(folder);
    const std::vector<char> content(fault.buffer_size, 'n');
    const CorvalBytes bytes = ownedCopy(content);
    const LogCapture log;
    EXPECT_EQ(codecs.save(target.string().c_str(), bytes), fault.code);
    EXPECT_EQ(log.messages("save"), (std::vector<std::string>{"Start", fault.message}));
    EXPECT_EQ(fileContent(target), kOldContent);
    EXPECT_EQ(filesIn(folder), before_names);
    EXPECT_TRUE(contentsIn(folder) == before) << "a file in the folder changed";
    EXPECT_EQ(bytesOf(bytes), content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveIntoAFaultyFolder,
    ::testing::Values(
        // The temporary is created, its write runs out of space part-way.
        SaveFault{"BufferLargerThanTheSpaceLeft", "size=64k", true, [](const FaultyFolder&) {}, 256 << 10,
                  CorvalCodecs::FileWriteError, "File write error."},
        // Written in place, as the file has a second name: the room for the
        // new bytes is missing before any old byte is overwritten.
        SaveFault{"InPlaceBufferLargerThanTheSpaceLeft", "size=64k", true,
                  [](const FaultyFolder& f) { f.addSecondName(); }, 256 << 10, CorvalCodecs::FileWriteError,
                  "File write error."},
        // The same where the file system has no fallocate.
        SaveFault{"InPlaceBufferLargerThanTheSpaceLeftWithoutFallocate", "size=64k", true,
                  [](const FaultyFolder& f) {
                      f.addSecondName();
                      refuse_fallocate = true;
                  },
                  256 << 10, CorvalCodecs::FileWriteError, "File write error."},
        // A file system full to the last block still creates empty files.
        SaveFault{"NoBlockLeft", "size=64k", true, [](const FaultyFolder& f) { f.fillSpace(); }, 16,
                  CorvalCodecs::FileWriteError, "File write error."},
        SaveFault{"NoInodeLeftForTheTemporary", "size=64k,nr_inodes=8", true,
                  [](const FaultyFolder& f) { f.fillInodes(); }, 16, CorvalCodecs::FileOpenError,
                  "File open error."},
        SaveFault{"ReadOnlyFolder", "size=64k", false, [](const FaultyFolder& f) { f.makeReadOnly(); }, 16,
                  CorvalCodecs::FileOpenError, "File open error."}),
    [](const auto& info) { return std::string(info.param.name); });

class LoadFromAReadOnlyFolder : public FaultyFolderTest {};

TEST_F(LoadFromAReadOnlyFolder, StillWorks) {
    prepare("size=64k", false);
    if (IsSkipped())
        return;
    faulty_->makeReadOnly();
    CorvalBytes bytes;
    const LogCapture log;
    ASSERT_EQ(codecs.load(target.string().c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(std::string(bytes.data.get(), bytes.size), kOldContent);
    EXPECT_EQ(maskedElapsed(log.messages("load")), (std::vector<std::string>{"Start", kElapsed}));
}

} // namespace
