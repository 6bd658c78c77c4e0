#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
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
    // As a write into the file would be: root passes permission bits, and
    // the new bytes keep the file's mode; anyone else is refused.
    {"WriteProtectedFileIsOverwrittenOnlyByRoot", false,
     [](Scene& s) { return fileWithMode(s.folder / "c.prvl", 0444); },
     ::geteuid() == 0 ? CorvalCodecs::Ok : CorvalCodecs::FileOpenError,
     [](Scene&, const fs::path& saved) {
         EXPECT_EQ(fileContent(saved), ::geteuid() == 0 ? kNew : kOld);
         EXPECT_EQ(modeOf(saved), 0444u);
     }},
    // Written in place, so the second name sees the bytes too.
    {"WriteProtectedFileWithTwoNamesIsOverwrittenOnlyByRoot", false,
     [](Scene& s) {
         fileWithMode(s.folder / "c.prvl", 0444);
         fs::create_hard_link(s.folder / "c.prvl", s.folder / "second.prvl");
         return s.folder / "c.prvl";
     },
     ::geteuid() == 0 ? CorvalCodecs::Ok : CorvalCodecs::FileOpenError,
     [](Scene& s, const fs::path& saved) {
         EXPECT_EQ(fileContent(s.folder / "second.prvl"), ::geteuid() == 0 ? kNew : kOld);
         EXPECT_EQ(statusOf(saved).st_ino, statusOf(s.folder / "second.prvl").st_ino);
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

class InPlaceSaveWithoutFallocate : public FaultTest {
protected:
    void TearDown() override { refuse_fallocate = false; }
};

// Where the file system has no fallocate, the room past the old end is
// reserved another way: a file that grows or shrinks holds the new bytes
// under both names.
TEST_F(InPlaceSaveWithoutFallocate, WritesTheNewBytes) {
    refuse_fallocate = true;
    for (const std::string& old_content : {kOld, std::string(1000, 'o')}) {
        SCOPED_TRACE(old_content.size());
        const fs::path target = folder / "c.prvl";
        fs::remove(folder / "second.prvl");
        writeFile(target, old_content);
        fs::create_hard_link(target, folder / "second.prvl");
        EXPECT_EQ(codecs.save(target.c_str(), ownedCopy(std::vector<char>(kNew.begin(), kNew.end()))),
                  CorvalCodecs::Ok);
        EXPECT_EQ(fileContent(target), kNew);
        EXPECT_EQ(fileContent(folder / "second.prvl"), kNew);
    }
}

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

// The table's write-protected file, saved by a user whom permission bits
// bind (nobody, when the tests run as root), with one name and with two.
TEST_F(FaultTest, WriteProtectedFileIsRefusedToAUserWhomPermissionBitsBind) {
    std::string why_not;
    const std::optional<BoundUser> user = handOverToABoundUser(folder, why_not);
    if (!user)
        GTEST_SKIP() << why_not;
    for (const bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "two names" : "one name");
        const fs::path target = fileWithMode(folder / "c.prvl", 0644);
        if (second_name)
            fs::create_hard_link(target, folder / "second.prvl");
        ASSERT_EQ(::chown(target.c_str(), user->uid, user->gid), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        SaveRounds saver(target, 1, 0, kNew.size(), user);
        const SaveRounds::Figures figures = saver.finish();
        ASSERT_TRUE(figures.completed) << "the saver did not run as its user";
        EXPECT_EQ(figures.refused, 1);
        EXPECT_EQ(fileContent(target), kOld);
        EXPECT_EQ(modeOf(target), 0444u);
        fs::remove(folder / "second.prvl");
    }
}

enum class Channel { Pipe, Socket, Terminal };

// Both ends of a pipe, a socket pair or a terminal.
class ChannelEnds {
public:
    explicit ChannelEnds(Channel channel) {
        int ends[2] = {-1, -1};
        switch (channel) {
        case Channel::Pipe:
            if (::pipe2(ends, O_CLOEXEC) == 0)
                std::tie(read_end, write_end) = std::pair(ends[0], ends[1]);
            break;
        case Channel::Socket:
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0)
                std::tie(read_end, write_end) = std::pair(ends[0], ends[1]);
            break;
        case Channel::Terminal:
            openTerminal();
            break;
        }
    }
    ~ChannelEnds() {
        for (const int end : {read_end, write_end})
            if (end >= 0)
                ::close(end);
    }
    ChannelEnds(const ChannelEnds&) = delete;
    ChannelEnds& operator=(const ChannelEnds&) = delete;

    // What reached the read end within a second, up to most bytes.
    std::string received(std::size_t most) const {
        pollfd readable{read_end, POLLIN, 0};
        std::string got(most, '\0');
        if (::poll(&readable, 1, 1000) != 1)
            return {};
        const ssize_t length = ::read(read_end, got.data(), got.size());
        return got.substr(0, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    }

    int read_end = -1;
    int write_end = -1;

private:
    // The terminal's side is raw, so the bytes pass unchanged.
    void openTerminal() {
        const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller < 0)
            return;
        read_end = controller;
        if (::grantpt(controller) != 0 || ::unlockpt(controller) != 0)
            return;
        const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (terminal < 0 || ::tcgetattr(terminal, &raw) != 0)
            return;
        ::cfmakeraw(&raw);
        if (::tcsetattr(terminal, TCSANOW, &raw) == 0)
            write_end = terminal;
        else
            ::close(terminal);
    }
};

// While this lives, descriptor number refers to what fd refers to.
class Redirected {
public:
    Redirected(int number, int fd) : number_(number) {
        std::fflush(nullptr);
        saved_ = ::dup(number);
        ::dup2(fd, number);
    }
    ~Redirected() {
        ::dup2(saved_, number_);
        ::close(saved_);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    int number_;
    int saved_ = -1;
};

struct StreamCase {
    const char* name;
    Channel channel;
    int standard_descriptor;  // what the path names: 1 or 2, or -1 for the channel's own descriptor
};

void PrintTo(const StreamCase& stream_case, std::ostream* out) { *out << stream_case.name; }

class SaveToADescriptorsLink : public FaultTest, public ::testing::WithParamInterface<StreamCase> {};

// A pipe, socket or terminal that one of the process's descriptors holds,
// named by /dev/stdout, /dev/stderr or /proc/self/fd/N: written in place,
// as a file stream would (for a socket through the descriptor, since a
// socket cannot be opened by a name).
TEST_P(SaveToADescriptorsLink, WritesTheBytesDownIt) {
    const StreamCase& stream_case = GetParam();
    const ChannelEnds ends(stream_case.channel);
    if (ends.write_end < 0)
        GTEST_SKIP() << "cannot open this kind of channel here: " << std::strerror(errno);
    const std::string path = stream_case.standard_descriptor == 1   ? "/dev/stdout"
                             : stream_case.standard_descriptor == 2 ? "/dev/stderr"
                                                                    : "/proc/self/fd/" + std::to_string(ends.write_end);
    const LogCapture log;
    CorvalCodecs::ErrorCode saved = CorvalCodecs::Ok;
    {
        std::optional<Redirected> redirected;
        if (stream_case.standard_descriptor >= 0)
            redirected.emplace(stream_case.standard_descriptor, ends.write_end);
        saved = codecs.save(path.c_str(), ownedCopy(std::vector<char>(kNew.begin(), kNew.end())));
    }
    EXPECT_EQ(saved, CorvalCodecs::Ok) << path;
    EXPECT_EQ(maskedElapsed(log.messages("save")), (std::vector<std::string>{"Start", kElapsed}));
    EXPECT_EQ(ends.received(kNew.size() + 1), kNew);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveToADescriptorsLink,
                         ::testing::Values(StreamCase{"StdoutPipe", Channel::Pipe, 1},
                                           StreamCase{"StderrPipe", Channel::Pipe, 2},
                                           StreamCase{"OwnDescriptorPipe", Channel::Pipe, -1},
                                           StreamCase{"StdoutSocket", Channel::Socket, 1},
                                           StreamCase{"OwnDescriptorSocket", Channel::Socket, -1},
                                           StreamCase{"StdoutTerminal", Channel::Terminal, 1},
                                           StreamCase{"OwnDescriptorTerminal", Channel::Terminal, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
