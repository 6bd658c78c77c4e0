#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "FaultTestSupport.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

// What save keeps of the file it writes: mode, owner, links to it and from
// it, its kind. Every case runs with the unnamed temporary the system offers
// and with the named one of systems that do not.
namespace {

using namespace corval::test;

const std::string kOld = "old content";
const std::string kNew = "new content, longer than the old";

// What a case sets up and takes down again, whatever the test's outcome.
struct Scene {
    explicit Scene(fs::path f) : folder(std::move(f)) {}
    ~Scene() {
        for (const fs::path& mounted : mounts)
            ::umount2(mounted.c_str(), MNT_DETACH);
        for (const fs::path& locked : locked_folders)
            fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
        if (reader >= 0)
            ::close(reader);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    fs::path folder;
    std::vector<fs::path> mounts;
    std::vector<fs::path> locked_folders;
    int reader = -1;  // read end of a FIFO
    std::string skip_reason;  // set when this system cannot set the case up
};

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    return status;
}

mode_t modeOf(const fs::path& path) { return statusOf(path).st_mode & 07777; }

fs::path fileWithMode(const fs::path& path, mode_t mode) {
    writeFile(path, kOld);
    ::chmod(path.c_str(), mode);
    return path;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Names of the library's temporaries anywhere below a folder.
std::vector<std::string> temporariesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".corval-save-"))
            found.push_back(entry.path().string());
    return found;
}

struct SaveCase {
    const char* name;
    bool needs_root;
    // Returns the path to save to.
    std::function<fs::path(Scene&)> prepare;
    CorvalCodecs::ErrorCode code;
    std::function<void(Scene&, const fs::path& saved)> check;
};

void PrintTo(const SaveCase& save_case, std::ostream* out) { *out << save_case.name; }

enum class Temporary { Unnamed, Named };

class SaveKeepsTheFile : public FaultTest,
                         public ::testing::WithParamInterface<std::tuple<SaveCase, Temporary>> {
protected:
    void TearDown() override { refuse_unnamed_files = false; }
};

TEST_P(SaveKeepsTheFile, AsTheCaseSays) {
    const auto& [save_case, temporary] = GetParam();
    if (save_case.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "only root can set this up";
    refuse_unnamed_files = temporary == Temporary::Named;
    Scene scene(folder);
    const fs::path path = save_case.prepare(scene);
    if (!scene.skip_reason.empty())
        GTEST_SKIP() << scene.skip_reason;
    const LogCapture log;
    EXPECT_EQ(codecs.save(path.c_str(), ownedCopy(std::vector<char>(kNew.begin(), kNew.end()))), save_case.code);
    const std::vector<std::string> expected_log =
        save_case.code == CorvalCodecs::Ok ? std::vector<std::string>{"Start", kElapsed}
                                           : std::vector<std::string>{"Start", "File open error."};
    EXPECT_EQ(maskedElapsed(log.messages("save")), expected_log);
    save_case.check(scene, path);
    EXPECT_EQ(temporariesBelow(folder), std::vector<std::string>{});
}

const SaveCase kSaveCases[] = {
    {"PrivateFileStaysPrivate", false,
     [](Scene& s) { return fileWithMode(s.folder / "c.prvl", 0600); }, CorvalCodecs::Ok,
     [](Scene&, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kNew);
         EXPECT_EQ(modeOf(saved), 0600u);
     }},
    {"NewFileGetsWhatACreateGives", false, [](Scene& s) { return s.folder / "c.prvl"; }, CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kNew);
         EXPECT_EQ(modeOf(saved), 0666u & ~currentUmask());
         EXPECT_EQ(filesIn(s.folder), std::vector<std::string>{"c.prvl"});
     }},
    {"LinkIsWrittenThrough", false,
     [](Scene& s) {
         fs::create_directory(s.folder / "real");
         fileWithMode(s.folder / "real" / "c.prvl", 0640);
         fs::create_symlink("real/c.prvl", s.folder / "c.prvl");
         return s.folder / "c.prvl";
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_TRUE(fs::is_symlink(saved));
         EXPECT_EQ(fs::read_symlink(saved), "real/c.prvl");
         EXPECT_EQ(fileContent(s.folder / "real" / "c.prvl"), kNew);
         EXPECT_EQ(modeOf(s.folder / "real" / "c.prvl"), 0640u);
         EXPECT_EQ(filesIn(s.folder / "real"), std::vector<std::string>{"c.prvl"});
     }},
    // The last link names a file in another folder by its absolute path.
    {"ChainOfLinksToNoFileCreatesIt", false,
     [](Scene& s) {
         fs::create_directory(s.folder / "real");
         fs::create_symlink(fs::absolute(s.folder / "real" / "c.prvl"), s.folder / "second.prvl");
         fs::create_symlink("second.prvl", s.folder / "c.prvl");
         return s.folder / "c.prvl";
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_TRUE(fs::is_symlink(saved));
         EXPECT_TRUE(fs::is_symlink(s.folder / "second.prvl"));
         EXPECT_EQ(fileContent(s.folder / "real" / "c.prvl"), kNew);
     }},
    {"SecondNameSeesTheNewBytes", false,
     [](Scene& s) {
         writeFile(s.folder / "c.prvl", kOld);
         fs::create_hard_link(s.folder / "c.prvl", s.folder / "second.prvl");
         return s.folder / "c.prvl";
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_EQ(fileContent(s.folder / "second.prvl"), kNew);
         EXPECT_EQ(statusOf(saved).st_ino, statusOf(s.folder / "second.prvl").st_ino);
         EXPECT_EQ(statusOf(saved).st_nlink, 2u);
     }},
    // Refused to root too: nobody may write the file.
    {"WriteProtectedFileIsRefused", false, [](Scene& s) { return fileWithMode(s.folder / "c.prvl", 0444); },
     CorvalCodecs::FileOpenError,
     [](Scene&, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kOld);
         EXPECT_EQ(modeOf(saved), 0444u);
     }},
    // Written in place where no new file can be made (root makes one anyway).
    {"WritableFileInAFolderWithoutCreateRight", false,
     [](Scene& s) {
         fs::create_directory(s.folder / "locked");
         fileWithMode(s.folder / "locked" / "c.prvl", 0644);
         ::chmod((s.folder / "locked").c_str(), 0555);
         s.locked_folders.push_back(s.folder / "locked");
         return s.folder / "locked" / "c.prvl";
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kNew);
         EXPECT_EQ(filesIn(s.folder / "locked"), std::vector<std::string>{"c.prvl"});
     }},
    // Opened only as a place: search and write right are all a new file needs.
    {"NewFileInAFolderWithoutReadRight", false,
     [](Scene& s) {
         fs::create_directory(s.folder / "unlisted");
         ::chmod((s.folder / "unlisted").c_str(), 0300);
         s.locked_folders.push_back(s.folder / "unlisted");
         return s.folder / "unlisted" / "c.prvl";
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         fs::permissions(s.folder / "unlisted", fs::perms::owner_all, fs::perm_options::add);
         EXPECT_EQ(fileContent(saved), kNew);
         EXPECT_EQ(filesIn(s.folder / "unlisted"), std::vector<std::string>{"c.prvl"});
     }},
    {"DevNullStaysADevice", false, [](Scene&) { return fs::path("/dev/null"); }, CorvalCodecs::Ok,
     [](Scene&, const fs::path& saved) {
         EXPECT_TRUE(S_ISCHR(statusOf(saved).st_mode));
         EXPECT_EQ(temporariesBelow("/dev"), std::vector<std::string>{});
     }},
    {"FifoWithAReaderGetsTheBytes", false,
     [](Scene& s) {
         const fs::path fifo = s.folder / "c.prvl";
         ::mkfifo(fifo.c_str(), 0644);
         s.reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
         return fifo;
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_TRUE(S_ISFIFO(statusOf(saved).st_mode));
         std::string got(kNew.size() + 1, '\0');
         const ssize_t length = ::read(s.reader, got.data(), got.size());
         EXPECT_EQ(got.substr(0, static_cast<std::size_t>(std::max<ssize_t>(length, 0))), kNew);
     }},
    // Refused at once: the open does not wait for a reader to come.
    {"FifoWithoutAReaderIsRefused", false,
     [](Scene& s) {
         ::mkfifo((s.folder / "c.prvl").c_str(), 0644);
         return s.folder / "c.prvl";
     },
     CorvalCodecs::FileOpenError,
     [](Scene&, const fs::path& saved) { EXPECT_TRUE(S_ISFIFO(statusOf(saved).st_mode)); }},
    {"OwnerAndGroupStayWhenRootSaves", true,
     [](Scene& s) {
         const fs::path path = fileWithMode(s.folder / "c.prvl", 0640);
         if (::chown(path.c_str(), 4242, 4343) != 0)
             ADD_FAILURE() << "chown: " << std::strerror(errno);
         return path;
     },
     CorvalCodecs::Ok,
     [](Scene&, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kNew);
         EXPECT_EQ(statusOf(saved).st_uid, 4242u);
         EXPECT_EQ(statusOf(saved).st_gid, 4343u);
         EXPECT_EQ(modeOf(saved), 0640u);
     }},
    {"ExtendedAttributesStay", false,
     [](Scene& s) {
         const fs::path path = fileWithMode(s.folder / "c.prvl", 0644);
         if (::setxattr(path.c_str(), "user.origin", "camera", 6, 0) != 0)
             s.skip_reason = std::string("this file system keeps no user attributes: ") + std::strerror(errno);
         return path;
     },
     CorvalCodecs::Ok,
     [](Scene&, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kNew);
         char value[16] = {};
         EXPECT_EQ(::getxattr(saved.c_str(), "user.origin", value, sizeof value), 6);
         EXPECT_STREQ(value, "camera");
     }},
    // A file bound over another's name cannot be renamed onto: written in place.
    {"FileMountedOverItsName", true,
     [](Scene& s) {
         writeFile(s.folder / "source.prvl", kOld);
         writeFile(s.folder / "c.prvl", "covered");
         if (::mount((s.folder / "source.prvl").c_str(), (s.folder / "c.prvl").c_str(), nullptr, MS_BIND,
                     nullptr) != 0)
             s.skip_reason = std::string("cannot bind-mount a file: ") + std::strerror(errno);
         else
             s.mounts.push_back(s.folder / "c.prvl");
         return s.folder / "c.prvl";
     },
     CorvalCodecs::Ok,
     [](Scene& s, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), kNew);
         EXPECT_EQ(fileContent(s.folder / "source.prvl"), kNew);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, SaveKeepsTheFile,
                         ::testing::Combine(::testing::ValuesIn(kSaveCases),
                                            ::testing::Values(Temporary::Unnamed, Temporary::Named)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Temporary::Named ? "_NamedTemporary" : "");
                         });

// A reader that goes away part-way makes the write fail; the SIGPIPE that
// the system raises for it does not end the process.
TEST_F(FaultTest, SaveIntoAFifoWhoseReaderLeavesFailsWithTheWriteError) {
    const fs::path fifo = folder / "c.prvl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // More than a pipe holds, so the save is still writing when the reader goes.
    const std::vector<char> content(4 << 20, 'n');
    std::thread leaving_reader([reader] {
        pollfd readable{reader, POLLIN, 0};
        ::poll(&readable, 1, -1);
        char some[1024];
        [[maybe_unused]] const ssize_t got = ::read(reader, some, sizeof some);
        ::close(reader);
    });
    const LogCapture log;
    EXPECT_EQ(codecs.save(fifo.c_str(), ownedCopy(content)), CorvalCodecs::FileWriteError);
    leaving_reader.join();
    EXPECT_EQ(log.messages("save"), (std::vector<std::string>{"Start", "File write error."}));
    EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode));
}

} // namespace
