// What the tool leaves behind: outputs that exist already, the thread counts
// it chooses, and where the library's log goes.
#include <algorithm>
#include <filesystem>

#if !defined(_WIN32)
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ToolRunner.h"

namespace corval::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct ExistingCase {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string out;       // part of standard output
    std::string err;       // all of standard error
    bool originalKept;     // photo.png byte for byte as it was
};

std::ostream& operator<<(std::ostream& out, const ExistingCase& c) { return out << c.name; }

// The round trip people try first: encode photo.png, then decode
// photo.qrvl, whose default output is photo.png again.
class ToolExistingOutput : public ::testing::TestWithParam<ExistingCase> {
protected:
    void SetUp() override {
        fs::copy_file(copyTestImage("coffee_201x133.png"), "photo.png");
        ASSERT_EQ(runTool({"encode", "photo.png"}).status, 0);
        fs::copy_file("photo.qrvl", "copy.qrvl");  // for the batches: its image is new
        original_ = readFile("photo.png");
    }
    std::string original_;
};

TEST_P(ToolExistingOutput, IsReplacedOnlyWhenForced) {
    const ExistingCase& c = GetParam();
    const ToolResult result = runTool(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.out));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(readFile("photo.png") == original_, c.originalKept);
}

const ExistingCase kExisting[] = {
    {"DecodeRefuses", {"decode", "photo.qrvl"}, 2, "", "corval: photo.png exists; --force replaces it\n",
     true},
    {"EncodeRefuses", {"encode", "photo.png"}, 2, "", "corval: photo.qrvl exists; --force replaces it\n",
     true},
    {"ForceReplaces", {"decode", "--force", "photo.qrvl"}, 0, "photo.png: 201 x 133 x 3", "", false},
    {"ShortForceReplaces", {"decode", "photo.qrvl", "-f"}, 0, "photo.png: 201 x 133 x 3", "", false},
    {"NoClobberSkipsQuietly", {"decode", "-n", "photo.qrvl"}, 0,
     "skipped photo.png: it exists (--no-clobber)", "", true},
    {"ForceAndNoClobberExcludeEachOther", {"decode", "-n", "-f", "photo.qrvl"}, 1, "",
     "--no-clobber excludes --force\nRun with --help for more information.\n", true},
    {"BatchRefusesThatFileAndGoesOn", {"decode", "photo.qrvl", "copy.qrvl", "-o", "."}, 2,
     "decoded 1 of 2 containers into . as .png",
     "corval: " + fs::path("./photo.png").make_preferred().string() +
         " exists; --force replaces it\n",
     true},
    {"BatchForceReplaces", {"decode", "photo.qrvl", "copy.qrvl", "-o", ".", "--force"}, 0,
     "decoded 2 of 2 containers", "", false},
};

INSTANTIATE_TEST_SUITE_P(Commands, ToolExistingOutput, ::testing::ValuesIn(kExisting),
                         [](const auto& info) { return info.param.name; });

TEST(ToolExistingOutput, ASecondBatchIntoOneFolderRefusesWhatTheFirstWrote) {
    fs::copy_file(copyTestImage("coffee_201x133.png"), "photo.png");
    ASSERT_EQ(runTool({"encode", "photo.png", "-o", "out"}).status, 0);
    const ToolResult again = runTool({"encode", "photo.png", "-o", "out"});
    EXPECT_EQ(again.status, 2);
    EXPECT_THAT(again.out, HasSubstr("1 failed"));
}

// A JPEG of 100 x 60 pixels whose EXIF orientation (6) asks viewers to turn
// it a quarter, as cameras write them.
std::string turnedJpeg() {
    cv::Mat image(60, 100, CV_8UC3, cv::Scalar(40, 90, 200));
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg);
    const std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0",
                           32);
    const std::string segment = std::string("\xff\xe1") + static_cast<char>(0) +
                                static_cast<char>(exif.size() + 2) + exif;
    const std::string bytes(jpeg.begin(), jpeg.end());
    return bytes.substr(0, 2) + segment + bytes.substr(2);
}

// One rule for every mode: the pixels as stored, never turned by the EXIF
// orientation, so a conversion neither turns the image nor makes verify
// compare it with a turned original.
TEST(ToolOrientation, IsIgnoredInEveryMode) {
    if (!cv::haveImageWriter(".jpg"))
        GTEST_SKIP() << "this OpenCV writes no JPEG (the Windows build has PNG and BMP only)";
    writeFile("turned.jpg", turnedJpeg());
    ASSERT_EQ(cv::imread("turned.jpg", cv::IMREAD_COLOR).cols, 60) << "OpenCV reads no EXIF here";
    for (const std::string mode : {"", "--color", "--gray"}) {
        std::vector<std::string> encode = {"encode", "--force", "turned.jpg", "turned.qrvl"};
        std::vector<std::string> verify = {"verify", "turned.qrvl", "turned.jpg"};
        if (!mode.empty()) {
            encode.push_back(mode);
            verify.push_back(mode);
        }
        const ToolResult encoded = runTool(encode);
        EXPECT_THAT(encoded.out, HasSubstr("turned.qrvl: 100 x 60 x ")) << mode << encoded.err;
        const ToolResult verified = runTool(verify);
        EXPECT_EQ(verified.status, 0) << mode << verified.err;
    }
}

#if defined(__linux__)
// Pinned to one CPU, every default says one: the help of --threads and
// --jobs, a batch's plan and bench's thread counts.
TEST(ToolCpus, EveryDefaultCountsTheCpusTheToolMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the tool inherits it
    fs::copy_file(copyTestImage("coffee_201x133.png"), "a.png");
    fs::copy_file(copyTestImage("camera_gray_157x101.png"), "b.png");
    const ToolResult help = runTool({"encode", "--help"});
    const ToolResult batch = runTool({"encode", "a.png", "b.png", "-o", "out"});
    const ToolResult bench = runTool({"bench", "--runs", "1", "--json", "b.png"});
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_THAT(help.out, HasSubstr("uses every usable CPU (1 here"));
    EXPECT_THAT(help.out, HasSubstr("one per usable CPU (1 here)"));
    EXPECT_THAT(batch.out, HasSubstr("one at a time, 1 thread"));
    EXPECT_THAT(bench.out, HasSubstr("\"usable_cpus\":1"));
    EXPECT_THAT(bench.out, Not(HasSubstr("\"threads\":2")));
}
#endif

// The library logs into DebugMessage/ of its working folder: the tool's runs
// put it into the state folder (XDG_STATE_HOME here) or --log-dir, never
// beside the files worked on, while relative names keep their meaning.
TEST(ToolLog, GoesIntoTheStateFolderOrTheOneNamed) {
    fs::create_directory("work");
    fs::copy_file(copyTestImage("coffee_201x133.png"), "work/photo.png");
    const std::vector<std::vector<std::string>> runs = {
        {"encode", "work/photo.png"},
        {"info", "work/photo.qrvl"},
        {"verify", "work/photo.qrvl", "work/photo.png"},
        {"decode", "work/photo.qrvl", "work/back.png"},
        {"encode", "work/photo.png", "-o", "work/batch"},
        {"bench", "--runs", "1", "--threads", "1", "work/photo.png"},
    };
    for (const auto& run : runs) {
        const ToolResult result = runTool(run);
        EXPECT_EQ(result.status, 0) << run.front() << ": " << result.err;
    }
    EXPECT_TRUE(fs::exists("work/back.png"));
    EXPECT_FALSE(fs::exists("DebugMessage"));
    EXPECT_FALSE(fs::exists("work/DebugMessage"));
    EXPECT_THAT(readFile("state/corval/DebugMessage/CorvalCodecs.log"), HasSubstr("decode: Start"));

    ASSERT_EQ(runTool({"info", "work/photo.qrvl", "--log-dir", "logs"}).status, 0);
    EXPECT_TRUE(fs::exists("logs/DebugMessage/CorvalCodecs.log"));
    writeFile("file", "");
    const ToolResult refused = runTool({"--log-dir", "file/sub", "info", "work/photo.qrvl"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("the log folder cannot be made a folder"));
}

#if defined(__linux__)
// The CPUs of this process, cut to the first count of them.
cpu_set_t firstCpus(const cpu_set_t& all, int count) {
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return chosen;
}

// --jobs N codes N images at once and shares the usable CPUs out among them
// as each image's threads, as the plan the tool chooses itself does; the
// summary, the help and --threads agree. Pinned to four CPUs where there are
// so many (two tell --jobs 2 from one thread each no more).
TEST(ToolJobs, ShareTheUsableCpusOutAsThreads) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    const int cpus = std::min(CPU_COUNT(&before), 4);
    if (cpus < 2)
        GTEST_SKIP() << "needs two usable CPUs";
    const cpu_set_t pinned = firstCpus(before, cpus);
    fs::copy_file(copyTestImage("coffee_201x133.png"), "a.png");
    fs::copy_file(copyTestImage("camera_gray_157x101.png"), "b.png");
    struct JobsCase {
        std::vector<std::string> options;
        std::string plan;
    };
    const std::string half = std::to_string(cpus / 2);
    const JobsCase cases[] = {
        {{"--jobs", "1"}, "one at a time, " + std::to_string(cpus) + " threads"},
        {{"--jobs", "2"}, "2 at a time, " + half + (cpus / 2 == 1 ? " thread each" : " threads each")},
        {{"--jobs", "2", "--threads", "1"}, "2 at a time, 1 thread each"},
        {{"--jobs", "1", "--threads", "1"}, "one at a time, 1 thread"},
    };
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);  // the tool inherits it
    std::vector<ToolResult> batches;
    for (const JobsCase& c : cases) {
        std::vector<std::string> arguments = {"encode", "--force", "a.png", "b.png", "-o", "out"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        batches.push_back(runTool(arguments));
    }
    const ToolResult help = runTool({"encode", "--help"});
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        EXPECT_EQ(batches[i].status, 0) << batches[i].err;
        EXPECT_THAT(batches[i].out, HasSubstr(", " + cases[i].plan)) << cases[i].plan;
    }
    EXPECT_THAT(help.out, HasSubstr("shared out among the images at once as the threads of each"));
}
#endif

#if !defined(_WIN32)  // setenv, HOME
// The log is a diagnostic: a default log folder that cannot be made (a home
// that is missing, read-only, or here a file) is one warning, and the command
// runs on with the log in a folder of the user's own in the temporary folder,
// which the warning names.
TEST(ToolLog, AnUnusableDefaultFolderIsAWarningAndTheCommandRunsOn) {
    copyTestImage("coffee_201x133.png");
    writeFile("file", "");
    fs::create_directory("tmp");
    const fs::path home = fs::current_path() / "file";
    const fs::path temporary = fs::current_path() / "tmp" / ("corval-" + std::to_string(::geteuid()));
    ::setenv("TMPDIR", (fs::current_path() / "tmp").c_str(), 1);
    const char* const savedHome = std::getenv("HOME");
    const std::string homeBefore = savedHome ? savedHome : "";
    ::setenv("HOME", home.c_str(), 1);
    struct StateCase {
        std::string stateHome;  // XDG_STATE_HOME; empty: HOME decides
        std::string unusable;   // the folder the warning names
    };
    const StateCase cases[] = {
        {"file/state", (fs::current_path() / "file" / "state" / "corval").string()},
        {"", (home / ".local" / "state" / "corval").string()},
    };
    std::vector<ToolResult> results;
    for (const StateCase& c : cases)
        results.push_back(runTool({"encode", "--force", "coffee_201x133.png", "out.qrvl"},
                                  {.stateHome = c.stateHome}));
    if (savedHome)
        ::setenv("HOME", homeBefore.c_str(), 1);
    ::unsetenv("TMPDIR");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ToolResult& result = results[i];
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("out.qrvl: 201 x 133 x 3, QOI"));
        EXPECT_EQ(result.err, "corval: warning: " + cases[i].unusable +
                                  ": the log folder cannot be made a folder: not a directory; "
                                  "this run logs into " + temporary.string() +
                                  " (--log-dir DIR chooses another)\n");
    }
    EXPECT_TRUE(fs::exists("out.qrvl"));
    EXPECT_EQ(fs::status(temporary).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_THAT(readFile((temporary / "DebugMessage" / "CorvalCodecs.log").string()),
                HasSubstr("encode: Start"));
}
#endif

} // namespace
} // namespace corval::test
