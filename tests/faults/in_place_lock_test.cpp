#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "FaultTestSupport.h"
#include "InPlaceRace.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

// Saves that write a file in place hold it locked from the reservation to
// the flush, and loads hold it shared while they read: concurrent saves of
// one file leave one whole container and a load never takes half of one.
namespace {

using namespace corval::test;

class InPlaceSaves : public FaultTest {
    void TearDown() override { clock_jump_seconds = 0; }
};

// Each saver's truncate comes late, so without the lock another saver's
// bytes are cut to its length nearly every time, and a load between a write
// and its truncate reads the new bytes over the old tail.
TEST_F(InPlaceSaves, RacingSaversLeaveOneWholeFileAndLoadsReadWholeOnes) {
    const InPlaceRaceFigures figures = raceInPlaceSaves(
        folder, {.savers = 6, .saves_each = 4, .readers = 2, .loads_each = 20, .content_base = 60000,
                 .truncate_delay = 20000});
    ASSERT_TRUE(figures.savers_completed);
    EXPECT_EQ(figures.failed_saves, 0);
    EXPECT_EQ(figures.torn_loads, 0) << "of " << figures.loads << " loads";
    EXPECT_EQ(figures.failed_loads, 0) << "of " << figures.loads << " loads";
    EXPECT_TRUE(figures.file_whole);
}

// Another open of the file holding a lock, as a save or a load in another
// process would: an open file description lock, or flock as on kernels
// before those.
enum class Held { Shared, Exclusive, ExclusiveFlock };

class HeldLock {
public:
    HeldLock(const fs::path& path, Held held) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock whole {};
        whole.l_type = held == Held::Shared ? F_RDLCK : F_WRLCK;
        whole.l_whence = SEEK_SET;
        const bool locked = held == Held::ExclusiveFlock ? ::flock(fd_, LOCK_EX | LOCK_NB) == 0
                                                         : ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
        if (fd_ < 0 || !locked)
            ADD_FAILURE() << "cannot lock " << path << ": " << std::strerror(errno);
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

enum class Operation { Save, Load };

struct LockCase {
    const char* name;
    Operation operation;
    bool second_name;  // so a save writes in place
    Held held;
    bool released_soon;  // else held for longer than any wait
    int refusal;         // errno of the library's open file description locks, or 0
    CorvalCodecs::ErrorCode code;
    std::vector<std::string> lines;
};

void PrintTo(const LockCase& lock_case, std::ostream* out) { *out << lock_case.name; }

class LockHeldByAnother : public FaultTest, public ::testing::WithParamInterface<LockCase> {
    void TearDown() override {
        clock_jump_seconds = 0;
        refuse_file_description_locks = 0;
    }
};

const std::string kOld = "old content";
const std::string kNew = "new content, longer than the old";

// A lock that is never given back costs the whole wait; the clock then runs
// ahead so that the wait ends at once.
TEST_P(LockHeldByAnother, IsWaitedForABoundedTime) {
    const LockCase& lock_case = GetParam();
    const fs::path target = folder / "c.prvl";
    writeFile(target, kOld);
    if (lock_case.second_name)
        fs::create_hard_link(target, folder / "second-name");
    HeldLock held(target, lock_case.held);
    std::thread release;
    if (lock_case.released_soon)
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held.release();
        });
    else
        clock_jump_seconds = 10;
    refuse_file_description_locks = lock_case.refusal;

    const LogCapture log;
    CorvalBytes bytes = ownedCopy({'k', 'e', 'p', 't'});
    const auto kept = bytes.data;
    const char* operation = lock_case.operation == Operation::Save ? "save" : "load";
    const CorvalCodecs::ErrorCode code =
        lock_case.operation == Operation::Save
            ? codecs.save(target.c_str(), ownedCopy(std::vector<char>(kNew.begin(), kNew.end())))
            : codecs.load(target.c_str(), bytes);
    clock_jump_seconds = 0;
    refuse_file_description_locks = 0;
    if (release.joinable())
        release.join();

    EXPECT_EQ(code, lock_case.code);
    EXPECT_EQ(maskedElapsed(log.messages(operation)), lock_case.lines);
    const bool saved = lock_case.operation == Operation::Save && code == CorvalCodecs::Ok;
    EXPECT_EQ(fileContent(target), saved ? kNew : kOld);
    if (lock_case.operation == Operation::Load && code == CorvalCodecs::Ok) {
        EXPECT_EQ(std::string(bytes.data.get(), bytes.size), kOld);
    } else if (lock_case.operation == Operation::Load) {
        EXPECT_EQ(bytes.data, kept);
        EXPECT_EQ(bytes.size, 4u);
    }
}

const std::vector<std::string> kDone = {"Start", kElapsed};

INSTANTIATE_TEST_SUITE_P(
    Table, LockHeldByAnother,
    ::testing::Values(
        LockCase{"InPlaceSaveBehindASave", Operation::Save, true, Held::Exclusive, false, 0,
                 CorvalCodecs::FileOpenError, {"Start", "File open error."}},
        LockCase{"InPlaceSaveBehindALoad", Operation::Save, true, Held::Shared, false, 0,
                 CorvalCodecs::FileOpenError, {"Start", "File open error."}},
        LockCase{"InPlaceSaveBehindAShortSave", Operation::Save, true, Held::Exclusive, true, 0, CorvalCodecs::Ok,
                 kDone},
        // A new file takes the name; whoever holds the old one keeps reading it.
        LockCase{"ReplacingSaveBesideASave", Operation::Save, false, Held::Exclusive, false, 0, CorvalCodecs::Ok,
                 kDone},
        LockCase{"LoadBehindASave", Operation::Load, false, Held::Exclusive, false, 0, CorvalCodecs::FileReadError,
                 {"Start", "File read error."}},
        LockCase{"LoadBehindAShortSave", Operation::Load, false, Held::Exclusive, true, 0, CorvalCodecs::Ok, kDone},
        LockCase{"LoadBesideALoad", Operation::Load, false, Held::Shared, false, 0, CorvalCodecs::Ok, kDone},
        // A kernel without open file description locks: flock instead.
        LockCase{"OldKernelInPlaceSaveBehindASave", Operation::Save, true, Held::ExclusiveFlock, false, EINVAL,
                 CorvalCodecs::FileOpenError, {"Start", "File open error."}},
        LockCase{"OldKernelLoadBehindASave", Operation::Load, false, Held::ExclusiveFlock, false, EINVAL,
                 CorvalCodecs::FileReadError, {"Start", "File read error."}},
        // A file system without locks: saves and loads go on as if unlocked.
        LockCase{"NoLocksInPlaceSave", Operation::Save, true, Held::Exclusive, false, ENOLCK, CorvalCodecs::Ok,
                 kDone},
        LockCase{"NoLocksLoad", Operation::Load, false, Held::Exclusive, false, ENOLCK, CorvalCodecs::Ok, kDone}),
    [](const auto& info) { return std::string(info.param.name); });

// A process forked in the middle of an in-place save holds a copy of the
// save's descriptor for as long as it lives; the save's lock must still end
// with the save, or every later save and load of the file would wait for
// that process.
TEST_F(InPlaceSaves, ForkedInTheMiddleOfOneKeepsNoLock) {
    const fs::path target = folder / "c.prvl";
    writeFile(target, kOld);
    fs::create_hard_link(target, folder / "second-name");
    int release_child[2];
    ASSERT_EQ(::pipe2(release_child, O_CLOEXEC), 0);
    pid_t child = -1;
    {
        const Armed armed(before_next_ftruncate, [&] {
            child = ::fork();
            if (child == 0) {
                ::close(release_child[1]);
                char byte;
                while (::read(release_child[0], &byte, 1) < 0 && errno == EINTR) {
                }
                _exit(0);
            }
        });
        ASSERT_EQ(codecs.save(target.c_str(), ownedCopy(std::vector<char>(kNew.begin(), kNew.end()))),
                  CorvalCodecs::Ok);
    }
    ASSERT_GT(child, 0);
    CorvalBytes bytes;
    clock_jump_seconds = 10;
    const CorvalCodecs::ErrorCode loaded = codecs.load(target.c_str(), bytes);
    const CorvalCodecs::ErrorCode saved = codecs.save(target.c_str(), ownedCopy({'a', 'g', 'a', 'i', 'n'}));
    clock_jump_seconds = 0;
    ::close(release_child[1]);
    ::close(release_child[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(loaded, CorvalCodecs::Ok);
    EXPECT_EQ(std::string(bytes.data.get(), bytes.size), kNew);
    EXPECT_EQ(saved, CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(target), "again");
}

} // namespace
