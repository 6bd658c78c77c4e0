/*
 * Runs the file side of CorvalCodecs against real files: save and load move raw bytes, while write
 * and read add encoding and decoding on top of them. Each test begins with an empty folder of its
 * own, makes its calls, then compares the returned code, the captured log lines and what lies in
 * the folder. Refusals are mostly table-driven: a row names the path and the expected error, and
 * one shared body checks that files or buffers stayed as they were. A LogCapture has to be alive
 * before the call whose messages are checked.
 */
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "EngineTestSupport.h"
#include "support/FileTestSupport.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using corval::test::bytesOf;
using corval::test::fileContent;
using corval::test::filesIn;
using corval::test::LogCapture;
using corval::test::ownedCopy;
using corval::test::sameImage;
using corval::test::syntheticImage;
using corval::test::writeFile;

class FileOperations : public ::testing::Test {
protected:
    // There is no TearDown, so a test's files stay on disk until its next run. Clearing the folder
    // here keeps such leftovers out of the checks that list the folder.
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // Relative to the working directory. GoogleTest builds a new fixture for each test while that
    // test is current, so the name is available here. A parameterized name contains a slash, as in
    // TouchesNoFile/EmptyImage, and so gives a nested folder. The suite name is not part of the
    // path: two suites in this file that reuse a test name would share a folder.
    const fs::path folder = fs::path("files") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CorvalCodecs codecs{{'p', 2}};
};

TEST_F(FileOperations, SaveThenLoadGivesTheSameBytes) {
    const std::string path = (folder / "c.bin").string();
    // A zero byte would end a C string early, and text-mode output could translate the newline, so
    // these five bytes survive only a binary, length-based copy.
    const std::vector<char> content = {'a', '\0', '\n', '\r', 'z'};
    const LogCapture log;
    ASSERT_EQ(codecs.save(path.c_str(), ownedCopy(content)), CorvalCodecs::Ok);
    CorvalBytes loaded;
    ASSERT_EQ(codecs.load(path.c_str(), loaded), CorvalCodecs::Ok);
    EXPECT_EQ(bytesOf(loaded), content);
    for (const char* function : {"save", "load"}) {
        const auto messages = log.messages(function);
        // ASSERT rather than EXPECT, because the next lines index entries 0 and 1. The elapsed
        // time varies, so the last line is matched by its two ends.
        ASSERT_EQ(messages.size(), 2u) << function;
        EXPECT_EQ(messages[0], "Start");
        EXPECT_TRUE(messages[1].starts_with("End. Spend time: ") && messages[1].ends_with("ms"));
    }
    // Listing the whole folder also shows that save left no helper file beside its target.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"c.bin"});
}

TEST_F(FileOperations, SaveOverALongerFileLeavesExactlyTheBuffer) {
    const fs::path path = folder / "c.bin";
    // Without truncation or replacement, the 3 new bytes would be followed by 997 old ones.
    writeFile(path, std::string(1000, 'x'));
    ASSERT_EQ(codecs.save(path.string().c_str(), ownedCopy({'1', '2', '3'})), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(path), "123");
}

struct LoadFailure {
    const char* name;
    // A function, because the table is built before any test runs, when the folder is not yet
    // known.
    std::function<std::string(const fs::path&)> prepare;  // returns the path to load
    CorvalCodecs::ErrorCode code;
    std::vector<std::string> messages;
};

class LoadRefusal : public FileOperations, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadRefusal, LeavesTheCallersBufferAsItWas) {
    const LoadFailure& failure = GetParam();
    const std::string path = failure.prepare(folder);
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    // The copy shares the data pointer with before, so equal pointers after the call mean that
    // load put no other buffer in its place.
    CorvalBytes bytes = before;
    const LogCapture log;
    EXPECT_EQ(codecs.load(path.c_str(), bytes), failure.code);
    EXPECT_EQ(bytes.data, before.data);
    EXPECT_EQ(bytes.size, 3u);
    EXPECT_EQ(log.messages("load"), failure.messages);
}

// Both rows expect nothing after "Start" under load, whereas a failed open in save is expected to
// log "File open error."
INSTANTIATE_TEST_SUITE_P(
    Table, LoadRefusal,
    ::testing::Values(
        LoadFailure{"NothingThere", [](const fs::path& f) { return (f / "missing.prvl").string(); },
                    CorvalCodecs::FileOpenError, {"Start"}},
        LoadFailure{"MissingFolder", [](const fs::path& f) { return (f / "no" / "c.prvl").string(); },
                    CorvalCodecs::FileOpenError, {"Start"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The size follows the file, the bytes stay: an empty file sets size 0 and
// leaves data as it was.
TEST_F(FileOperations, LoadOfAnEmptyFileSetsSizeZeroAndKeepsTheData) {
    const fs::path path = folder / "empty.prvl";
    writeFile(path, "");
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    CorvalBytes bytes = before;
    const LogCapture log;
    EXPECT_EQ(codecs.load(path.string().c_str(), bytes), CorvalCodecs::FileReadError);
    // The size was 3 before the call, so the 0 comes from load itself, even though it returns an
    // error.
    EXPECT_EQ(bytes.size, 0u);
    EXPECT_EQ(bytes.data, before.data);
    EXPECT_EQ(log.messages("load"), (std::vector<std::string>{"Start", "File size is 0."}));
}

struct SaveFailure {
    const char* name;
    std::function<std::string(const fs::path&)> prepare;  // returns the path to save to
    std::vector<char> buffer;
    CorvalCodecs::ErrorCode code;
    std::string message;
};

class SaveRefusal : public FileOperations, public ::testing::WithParamInterface<SaveFailure> {};

// The old file is there for every row; in the EmptyBuffer row it is also the target, so a save
// that truncated before checking the size would be caught.
TEST_P(SaveRefusal, LeavesWhatWasThere) {
    const SaveFailure& failure = GetParam();
    writeFile(folder / "old.prvl", "old content");
    const std::string path = failure.prepare(folder);
    // Taken after prepare, which may itself add entries, as the FolderInTheFilesPlace row does.
    const auto before = filesIn(folder);
    const LogCapture log;
    EXPECT_EQ(codecs.save(path.c_str(), ownedCopy(failure.buffer)), failure.code);
    EXPECT_EQ(log.messages("save"), (std::vector<std::string>{"Start", failure.message}));
    EXPECT_EQ(filesIn(folder), before);
    EXPECT_EQ(fileContent(folder / "old.prvl"), "old content");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveRefusal,
    ::testing::Values(
        SaveFailure{"EmptyBuffer", [](const fs::path& f) { return (f / "old.prvl").string(); }, {},
                    CorvalCodecs::FileWriteError, "Bytes size is 0."},
        SaveFailure{"MissingFolder", [](const fs::path& f) { return (f / "no" / "c.prvl").string(); },
                    {'a'}, CorvalCodecs::FileOpenError, "File open error."},
        SaveFailure{"FolderInTheFilesPlace",
                    [](const fs::path& f) {
                        // The subfolder keeps the directory non-empty, so a plain remove could not
                        // clear the name for the new file.
                        fs::create_directories(f / "taken.prvl" / "inside");
                        return (f / "taken.prvl").string();
                    },
                    {'a'}, CorvalCodecs::FileOpenError, "File open error."}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)
// Carries the same name as the test in the other branch, so the test list is equal on both
// platforms and the gap shows as a skip.
TEST_F(FileOperations, SaveThatRunsOutOfSpaceKeepsTheOldFile) {
    GTEST_SKIP() << "needs a per-process file-size limit (setrlimit), which Windows lacks";
}
#else
// A file-size limit below the buffer stands in for a full disk: the write
// fails part-way, the target keeps its old bytes, no temporary is left.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops: by default SIGXFSZ ends the process, but once
    // ignored, the oversized write returns an error that save can report. Just the soft limit
    // changes, since an unprivileged process may raise that again up to the hard limit.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the steps in reverse, so SIGXFSZ stays ignored for as long as the low limit holds.
    // Both settings belong to the whole process, so an object of this class should live briefly.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// With one name the file is replaced and the new file's write fails; with a
// second name it is written in place, and the room for the new bytes is
// missing before any old byte is overwritten.
TEST_F(FileOperations, SaveThatRunsOutOfSpaceKeepsTheOldFile) {
    const std::string old_content(100 << 10, 'o');
    for (const bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "in place, a second name" : "replaced, one name");
        // SetUp runs once per test, so the second pass has to empty the folder itself.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path path = folder / "c.prvl";
        writeFile(path, old_content);
        // A hard link gives one file two names. Renaming a new file over c.prvl would leave
        // second.prvl on the old content, which is why this case is written in place.
        if (second_name)
            fs::create_hard_link(path, folder / "second.prvl");
        const auto before = filesIn(folder);
        const LogCapture log;
        {
            // The limit is 1,048,576 bytes and the buffer 3,145,728, so the write cannot complete;
            // the old 102,400 bytes lie well below the limit. The inner scope lifts it before the
            // results are checked.
            const FileSizeLimit limit(1 << 20);
            EXPECT_EQ(codecs.save(path.string().c_str(), ownedCopy(std::vector<char>(3 << 20, 'n'))),
                      CorvalCodecs::FileWriteError);
        }
        EXPECT_EQ(log.messages("save"), (std::vector<std::string>{"Start", "File write error."}));
        // Reads the content through each name. Comparing inside EXPECT_TRUE keeps a failure from
        // printing 100 KB strings.
        for (const std::string& name : before)
            EXPECT_TRUE(fileContent(folder / name) == old_content) << name << " changed";
        EXPECT_EQ(filesIn(folder), before);
    }
}
#endif

TEST_F(FileOperations, WriteThenReadRestoresTheImage) {
    const cv::Mat image = syntheticImage(45, 31, 3);
    const std::string path = (folder / "picture.prvl").string();
    const LogCapture log;
    ASSERT_EQ(codecs.write(path.c_str(), image), CorvalCodecs::Ok);
    // A successful write logs nothing under its own name; the two lines come from the save it
    // calls.
    EXPECT_TRUE(log.messages("write").empty());
    EXPECT_EQ(log.messages("save").size(), 2u);
    cv::Mat restored;
    // Reads with an object set to another codec letter and another second setting, so neither has
    // to match those used for writing.
    ASSERT_EQ(CorvalCodecs({'b', 5}).read(path.c_str(), restored), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

TEST_F(FileOperations, ReadTakesTheCodecFromTheHeaderWhateverTheName) {
    const cv::Mat image = syntheticImage(12, 12, 1);
    const std::string written = (folder / "gray.brvl").string();
    ASSERT_EQ(CorvalCodecs({'b', 2}).write(written.c_str(), image), CorvalCodecs::Ok);
    // The new name has no suffix and the reading object is set to 'p', so nothing but the file's
    // content can point to 'b'.
    const std::string renamed = (folder / "no_suffix").string();
    fs::rename(written, renamed);
    cv::Mat restored;
    ASSERT_EQ(codecs.read(renamed.c_str(), restored), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

struct WriteFailure {
    const char* name;
    std::int32_t codec;
    const char* file;
    cv::Mat image;
    CorvalCodecs::ErrorCode code;
    // The name whose log holds the message: write for a suffix mismatch, encode for what fails
    // later.
    const char* function;
    std::string message;
};

class WriteRefusal : public FileOperations, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteRefusal, TouchesNoFile) {
    const WriteFailure& failure = GetParam();
    const std::string path = (folder / failure.file).string();
    const LogCapture log;
    EXPECT_EQ(CorvalCodecs({failure.codec, 2}).write(path.c_str(), failure.image), failure.code);
    // Compares the last message alone, so a row need not list the lines logged before it.
    EXPECT_EQ(log.messages(failure.function).back(), failure.message);
    EXPECT_TRUE(log.messages("save").empty());
    EXPECT_TRUE(filesIn(folder).empty());
}

// The suffix comparison is case-sensitive: 'b' with a.BRVL is refused just as 'p' with a.png is.
// The last two rows get past that check and fail in encode, still ahead of save.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteRefusal,
    ::testing::Values(
        WriteFailure{"SuffixOfAnotherCodec", 'q', "a.prvl", syntheticImage(4, 4, 3),
                     CorvalCodecs::ExtensionMismatch, "write", "Image type and file extension mismatch."},
        WriteFailure{"NoSuffixForACodec", 'p', "a.png", syntheticImage(4, 4, 3),
                     CorvalCodecs::ExtensionMismatch, "write", "Image type and file extension mismatch."},
        WriteFailure{"UpperCaseSuffix", 'b', "a.BRVL", syntheticImage(4, 4, 3),
                     CorvalCodecs::ExtensionMismatch, "write", "Image type and file extension mismatch."},
        // 'x' passes the suffix check of a path without a codec suffix, then has no codec.
        WriteFailure{"NoCodecAtAll", 'x', "a.png", syntheticImage(4, 4, 3), CorvalCodecs::EncodeError,
                     "encode", "Unsupported codec type.x"},
        WriteFailure{"EmptyImage", 'p', "a.prvl", cv::Mat(), CorvalCodecs::EncodeError, "encode",
                     "Empty image."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOperations, NullPathsAndBuffersWithoutBytesAreRefused) {
    CorvalBytes bytes = ownedCopy({'o', 'l', 'd'});
    const LogCapture log;
    EXPECT_EQ(codecs.load(nullptr, bytes), CorvalCodecs::FileOpenError);
    EXPECT_EQ(bytes.size, 3u);
    EXPECT_EQ(codecs.save(nullptr, bytes), CorvalCodecs::FileOpenError);
    const std::string path = (folder / "never.prvl").string();
    // Null data with a size of 10 is not the empty-buffer case: it passes the size check and ends
    // in "File write error." instead of "Bytes size is 0."
    EXPECT_EQ(codecs.save(path.c_str(), CorvalBytes{nullptr, 10}), CorvalCodecs::FileWriteError);
    EXPECT_FALSE(fs::exists(path));
    cv::Mat image;
    EXPECT_EQ(codecs.read(nullptr, image), CorvalCodecs::FileOpenError);
    EXPECT_EQ(log.messages("save"),
              (std::vector<std::string>{"Start", "File open error.", "Start", "File write error."}));
}

TEST_F(FileOperations, ReadOfNothingDoesNotDecode) {
    const LogCapture log;
    // Filled with 3 so that a read which cleared or replaced the image before failing would show.
    cv::Mat image(2, 2, CV_8UC1, cv::Scalar(3));
    EXPECT_EQ(codecs.read((folder / "missing.prvl").string().c_str(), image), CorvalCodecs::FileOpenError);
    EXPECT_TRUE(log.messages("decode").empty());
    EXPECT_EQ(image.at<std::uint8_t>(1, 1), 3);
}

TEST_F(FileOperations, ReadOfADamagedFileFailsInDecode) {
    const fs::path path = folder / "bad.prvl";
    // The file exists and is not empty, so load succeeds and the error has to come from decode.
    writeFile(path, "cprvl and then nothing useful");
    cv::Mat image;
    EXPECT_EQ(codecs.read(path.string().c_str(), image), CorvalCodecs::DecodeError);
}

} // namespace
