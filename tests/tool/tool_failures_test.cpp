// Every way the tool refuses: the exit status (1 usage, 2 failed operation)
// and the one-line reason on standard error.
#include <cstdint>
#include <filesystem>
#include <functional>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ToolRunner.h"
#include "support/Sanitizers.h"

namespace corval::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Files every case may use: a real image, a container of it, and inputs the
// library cannot take as they are.
void prepareInputs() {
    // The copies, folders and FIFO below need names that are still free: copy_file throws if its
    // target exists and mkfifo fails. Each case therefore has to start in a folder without them.
    const std::string image = copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", image, "coffee.qrvl"}).status, 0);
    // The gray container serves the rows that decode to .pbm and .sr, formats that would accept
    // one channel but not keep its values.
    ASSERT_EQ(runTool({"encode", copyTestImage("camera_gray_157x101.png"), "camera.qrvl"}).status, 0);
    const cv::Mat color = cv::imread(image, cv::IMREAD_COLOR);
    cv::Mat rgba;
    cv::Mat deep;
    cv::cvtColor(color, rgba, cv::COLOR_BGR2BGRA);
    // Scaling by 256 spreads 8-bit values over 16 bits without overflow: 255 becomes 65,280, below
    // the limit of 65,535.
    color.convertTo(deep, CV_16U, 256);
    ASSERT_TRUE(cv::imwrite("rgba.png", rgba));
    ASSERT_TRUE(cv::imwrite("deep.png", deep));
    writeFile("empty.qrvl", "");
    writeFile("huge.ppm", "P6\n99999 99999\n255\nxx");  // OpenCV throws rather than read it
    // An image under a container's suffix. Encoding it onto itself passes the check of the suffix,
    // so the refusal has to come from IN and OUT being one file. The copy below does the same for
    // decode, with a container named as a PNG.
    std::filesystem::copy_file(image, "image-named.qrvl");
    std::filesystem::copy_file("coffee.qrvl", "container.png");
    cv::Mat changed = color.clone();
    // Mat::at takes the row first, so this is x 5, y 7, and flipping the lowest bit of one channel
    // is the smallest change there is. The verify row expects just that: 1 of 201 x 133 = 26,733
    // pixels, first at x 5, y 7.
    changed.at<cv::Vec3b>(7, 5)[1] ^= 1;
    ASSERT_TRUE(cv::imwrite("changed.png", changed));
    // Without a TIFF writer the file is left out, and missingFacility skips the row that reads it
    // under the same condition. The two checks have to stay alike.
    if (cv::haveImageWriter("pages.tiff")) {
        ASSERT_TRUE(cv::imwritemulti("pages.tiff", std::vector<cv::Mat>{color, changed}));
    }
    // Two of the folders carry a valid suffix, so a command that names one as its output gets past
    // the suffix check and must notice that it is a folder.
    for (const char* folder : {"folder", "dir.qrvl", "dir.png"})
        std::filesystem::create_directory(folder);
#if !defined(_WIN32)
    // Opening a FIFO to read waits for a writer, and none comes here. The tool has to look at the
    // kind of file before it opens it, or the case would hang instead of failing.
    ASSERT_EQ(::mkfifo("fifo.png", 0600), 0);
#endif
}

// The fields up to message have no default of their own, so a row should give all four. Streams
// come last because few rows redirect anything.
struct FailureCase {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string message;  // part of standard error
    ToolStreams streams = {};
};

// Lets gtest name the case in a failure message instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Why a case cannot run on this system, or nothing when it can.
std::string missingFacility(const FailureCase& c) {
    // Rows are recognised here by name, so renaming one in the table without changing it here
    // would lose its skip, and the case would fail on a system that lacks the format.
    if (c.name == "EncodeImageOpenCvThrowsOn" && !cv::haveImageReader("huge.ppm"))
        return "this OpenCV reads no PNM (the Windows build has PNG and BMP only)";
    if (c.name == "EncodeSeveralPages" && !cv::haveImageWriter("pages.tiff"))
        return "this OpenCV writes no TIFF (the Windows build has PNG and BMP only)";
    // This rule goes by the expected message and covers the .exr, .pbm and .sr rows. It reads the
    // output both as the last argument and as arguments[2], which agree as long as such a row has
    // the form decode, IN, OUT.
    if (c.message.find("OpenCV cannot write") != std::string::npos &&
        !cv::haveImageWriter(c.arguments.back()))
        return "this OpenCV writes no " + std::filesystem::path(c.arguments[2]).extension().string() +
               " (the Windows build has PNG and BMP only)";
#if defined(_WIN32)
    if (c.streams.output == "/dev/full")
        return "Windows has no /dev/full";
    for (const std::string& argument : c.arguments)
        if (argument == "fifo.png")
            return "Windows has no FIFOs";
#endif
    return "";
}

class ToolFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { prepareInputs(); }
};

TEST_P(ToolFailure, ExitsWithItsStatusAndSaysWhy) {
    const FailureCase& c = GetParam();
    // The skip is decided before the tool runs, so a format or device the system lacks is reported
    // as the reason and not as a wrong message.
    if (const std::string missing = missingFacility(c); !missing.empty())
        GTEST_SKIP() << missing;
    const ToolResult result = runTool(c.arguments, c.streams);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    if (c.status == 2) {  // a usage error adds a pointer to --help
        // The first newline must also be the last character, which makes the text one line. With
        // no text at all, find would give npos and size() - 1 would wrap round to the same value;
        // the message check above rules that case out.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    }
    EXPECT_EQ(result.out, "");
}

const FailureCase kFailures[] = {
    {"NoCommand", {}, 1, "A subcommand is required"},
    {"UnknownCommand", {"squash", "x"}, 1, "no command named squash"},
    {"EncodeThreePaths", {"encode", "coffee_201x133.png", "rgba.png", "o.qrvl"}, 1,
     "encode takes IN [OUT], or several images with -o DIR"},
    {"EncodeSuffixNamesNoCodec", {"encode", "coffee_201x133.png", "out.bin"}, 1,
     "OUT must end in .qrvl, .prvl or .brvl"},
    {"EncodeUnknownCodec", {"encode", "--codec", "z", "coffee_201x133.png", "out.zrvl"}, 1,
     "--codec"},
    {"EncodeGrayAndColor", {"encode", "--gray", "--color", "coffee_201x133.png", "o.qrvl"}, 1,
     "excludes"},
    {"EncodeThreadsNotANumber", {"encode", "--threads", "many", "coffee_201x133.png", "o.qrvl"},
     1, "--threads"},
    {"EncodeSuffixOfAnotherCodec", {"encode", "--codec", "q", "coffee_201x133.png", "o.prvl"}, 1,
     "with --codec q (QOI) OUT must end in .qrvl, not .prvl"},
    {"DecodeFormatOfAnotherSuffix", {"decode", "--format", "bmp", "coffee.qrvl", "o.png"}, 1,
     "--format bmp contradicts OUT's suffix .png"},
    {"EncodeMissingImage", {"encode", "missing.png", "o.qrvl"}, 2,
     "corval: missing.png: no such file\n"},
    {"EncodeFourChannels", {"encode", "rgba.png", "o.qrvl"}, 2,
     "rgba.png: has 4 channels; only 1 or 3 are stored"},
    {"EncodeSixteenBits", {"encode", "deep.png", "o.qrvl"}, 2,
     "deep.png: has 16 bits per channel; only 8 are stored"},
    {"EncodeImageOpenCvThrowsOn", {"encode", "huge.ppm", "o.qrvl"}, 2, "huge.ppm: OpenCV"},
    {"EncodeSeveralPages", {"encode", "pages.tiff", "o.qrvl"}, 2,
     "corval: pages.tiff: has 2 pages; a container holds one image\n"},
    {"BatchNameClash", {"encode", "coffee_201x133.png", "./coffee_201x133.png", "-o", "out"}, 1,
     "would both be written to"},
    {"EncodeOntoItself", {"encode", "image-named.qrvl", "./image-named.qrvl"}, 1,
     "IN and OUT are one file; encoding would overwrite the image"},
    {"BatchOntoAnInput", {"encode", "image-named.qrvl", "-o", "."}, 1,
     "image-named.qrvl would be overwritten by its own container"},
    {"DecodeOntoItself", {"decode", "container.png", "./container.png"}, 1,
     "IN and OUT are one file; decoding would overwrite the container"},
    {"DecodeMissing", {"decode", "missing.qrvl", "o.png"}, 2, "corval: missing.qrvl: no such file\n"},
    {"DecodeEmpty", {"decode", "empty.qrvl", "o.png"}, 2,
     "corval: empty.qrvl: The file is empty or could not be read in full."},
    {"DecodeNoImageWriter", {"decode", "coffee.qrvl", "o.qrvl"}, 1,
     "o.qrvl: OpenCV writes no image format with this suffix"},
    {"DecodeNotAContainer", {"decode", "coffee_201x133.png", "o.png"}, 2,
     "coffee_201x133.png: not a corval container (it begins with the bytes 89 50 4e 47 0d)"},
    {"InfoMissing", {"info", "missing.qrvl"}, 2, "corval: missing.qrvl: no such file\n"},
    {"InfoNotAContainer", {"info", "coffee_201x133.png"}, 2,
     "coffee_201x133.png: not a corval container (it begins with the bytes 89 50 4e 47 0d)"},
    {"VerifyMissing", {"verify", "missing.qrvl"}, 2, "corval: missing.qrvl: no such file\n"},
    {"VerifyOtherGeometry", {"verify", "coffee.qrvl", "rgba.png", "--gray"}, 2,
     "coffee.qrvl differs from rgba.png: 201 x 133 x 3 against 201 x 133 x 1"},
    {"VerifyOnePixelChanged", {"verify", "coffee.qrvl", "changed.png"}, 2,
     "coffee.qrvl differs from changed.png in 1 of 26,733 pixels, first at x 5, y 7"},
    {"VerifyUnreadableOriginal", {"verify", "coffee.qrvl", "deep.png"}, 2,
     "deep.png: has 16 bits per channel"},
    {"BenchThreadsZero", {"bench", "--threads", "1,0", "coffee_201x133.png"}, 1,
     "--threads takes thread counts from 1 to 1000, not 0"},
    {"BenchRunsZero", {"bench", "--runs", "0", "coffee_201x133.png"}, 1, "--runs"},
    {"BenchPlotSuffix", {"bench", "--plot", "plot.txt", "coffee_201x133.png"}, 1,
     "plot.txt: OpenCV writes no image format with this suffix"},
    {"BenchNameClash", {"bench", "--out", "o", "coffee_201x133.png", "./coffee_201x133.png"}, 1,
     "images need distinct names"},
    {"BenchPlotOntoAnImage",
     {"bench", "--runs", "1", "--threads", "1", "coffee_201x133.png", "--plot", "./coffee_201x133.png"},
     1, "./coffee_201x133.png: the plot would overwrite coffee_201x133.png, an image measured"},
};

// Names need to be unique only within their own table, since the prefix goes in front:
// Commands/ToolFailure.ExitsWithItsStatusAndSaysWhy/InfoMissing.
INSTANTIATE_TEST_SUITE_P(Commands, ToolFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.name; });

// Messages that once misled: each now names what is wrong and what would work.
const FailureCase kCorrectedMessages[] = {
    {"OutputInMissingFolder", {"encode", "coffee_201x133.png", "no/such/dir/o.qrvl"}, 2,
     "corval: no/such/dir/o.qrvl: no such folder no/such/dir\n"},
    {"DecodeIntoMissingFolder", {"decode", "coffee.qrvl", "nodir/o.png"}, 2,
     "corval: nodir/o.png: no such folder nodir\n"},
    {"DecodeAFolder", {"decode", "folder", "o.png"}, 2, "corval: folder: is a folder\n"},
    {"InfoAFolder", {"info", "folder"}, 2, "corval: folder: is a folder\n"},
    {"VerifyAFolder", {"verify", "folder"}, 2, "corval: folder: is a folder\n"},
    {"EncodeOntoAFolder", {"encode", "coffee_201x133.png", "dir.qrvl"}, 2,
     "corval: dir.qrvl: is a folder\n"},
    {"DecodeOntoAFolder", {"decode", "coffee.qrvl", "dir.png"}, 2, "corval: dir.png: is a folder\n"},
    {"SuffixNamesNoCodec", {"encode", "coffee_201x133.png", "o.qoi"}, 1,
     "OUT must end in .qrvl, .prvl or .brvl, the suffix that names its codec"},
    {"SuffixNamesNoCodecWithCodec", {"encode", "--codec", "q", "coffee_201x133.png", "o.qoi"}, 1,
     "with --codec q (QOI) OUT must end in .qrvl"},
    {"CodecNameUnknown", {"encode", "--codec", "jpeg", "coffee_201x133.png"}, 1,
     "names no codec: jpeg; the codecs are qoi (or q), png (or p) or bmp (or b)"},
    {"RunsZero", {"bench", "--runs", "0", "coffee_201x133.png"}, 1,
     "--runs: Value 0 not in range 1 to 1000"},
    {"ThreadsZero", {"encode", "--threads", "0", "coffee_201x133.png"}, 1,
     "--threads: takes -1 (every usable CPU) or 1 to 1000, not 0"},
    {"ThreadsNegative", {"decode", "--threads", "-5", "coffee.qrvl"}, 1,
     "--threads: takes -1 (every usable CPU) or 1 to 1000, not -5"},
    {"ThreadsBeyondTheShardLimit", {"verify", "--threads", "5000", "coffee.qrvl"}, 1,
     "--threads: takes -1 (every usable CPU) or 1 to 1000: a container holds at most 1000 shards"},
    {"BenchThreadsBeyondTheShardLimit", {"bench", "--threads", "1,1001", "coffee_201x133.png"},
     1, "--threads takes thread counts from 1 to 1000: a container holds at most 1000 shards"},
    {"JobsZero", {"encode", "--jobs", "0", "coffee_201x133.png", "-o", "out"}, 1,
     "--jobs: takes 1 to 256 images at once, not 0"},
    {"BenchPlotInMissingFolder", {"bench", "--plot", "nodir/plot.png", "coffee_201x133.png"}, 2,
     "corval: nodir/plot.png: no such folder nodir\n"},
    {"BenchOutIsAFile", {"bench", "--out", "coffee.qrvl", "coffee_201x133.png"}, 2,
     "coffee.qrvl: cannot be made a folder"},
    {"DecodeToExrNamesWorkingFormats", {"decode", "coffee.qrvl", "o.exr"}, 2,
     "corval: o.exr: OpenCV cannot write a 201 x 133 x 3 image as .exr; formats that can: .png"},
    {"DecodeColourToPbm", {"decode", "coffee.qrvl", "o.pbm"}, 2,
     "OpenCV cannot write a 201 x 133 x 3 image as .pbm; formats that can: .png"},
    // Formats that write a gray image all the same, but not its pixels: one bit, or a palette.
    {"DecodeGrayToPbm", {"decode", "camera.qrvl", "o.pbm"}, 2,
     "corval: o.pbm: OpenCV cannot write a 157 x 101 x 1 image as .pbm; formats that can: .png"},
    {"DecodeGrayToSunRaster", {"decode", "camera.qrvl", "o.sr"}, 2,
     "corval: o.sr: OpenCV cannot write a 157 x 101 x 1 image as .sr; formats that can: .png"},
    {"EncodeFromAFifo", {"encode", "fifo.png", "o.qrvl"}, 2,
     "corval: fifo.png: is not a regular file (a FIFO, socket or device)"},
    {"DecodeIntoAFifo", {"decode", "coffee.qrvl", "fifo.png"}, 2,
     "corval: fifo.png: is not a regular file (a FIFO, socket or device)"},
    {"InfoOfAFifo", {"info", "fifo.png"}, 2, "corval: fifo.png: is not a regular file"},
    {"OutputToAFullDisk", {"info", "coffee.qrvl"}, 2,
     "corval: standard output cannot be written", {.output = "/dev/full"}},
    {"ContainerToAFullDisk", {"encode", "coffee_201x133.png", "-"}, 2,
     "corval: -: standard output cannot be written", {.output = "/dev/full"}},
    {"ImageToAFullDisk", {"decode", "coffee.qrvl", "-"}, 2,
     "corval: -: standard output cannot be written", {.output = "/dev/full"}},
    {"HelpToAFullDisk", {"--help"}, 2, "corval: standard output cannot be written",
     {.output = "/dev/full"}},
    {"EmptyStandardInput", {"decode", "-", "o.png"}, 2, "corval: -: standard input holds no bytes"},
    {"StandardInputNoImage", {"encode", "-", "o.qrvl"}, 2, "corval: -: cannot be read as an image",
     {.input = "coffee.qrvl"}},
    {"StandardInputWithoutOut", {"encode", "-"}, 1, "with - as IN, name OUT"},
    {"UnknownCommandListsTheCommands", {"squash"}, 1,
     "no command named squash; the commands are encode, decode, info, verify and bench"},
};

// Runs the second table through the same fixture and test body. The prefix has to differ from the
// one above, because gtest keeps the instantiations of one fixture apart by it.
INSTANTIATE_TEST_SUITE_P(CorrectedMessages, ToolFailure, ::testing::ValuesIn(kCorrectedMessages),
                         [](const auto& info) { return info.param.name; });

#if !defined(_WIN32)  // file size limits
// runTool with every file the tool writes limited to bytes: a write past that
// fails (EFBIG), as on a full disk.
ToolResult runToolWithFileSizeLimit(const std::vector<std::string>& arguments, rlim_t bytes) {
    rlimit saved{};
    // EXPECT is used since an ASSERT cannot return from a function that has a result.
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit goes down. The hard limit stays as it was, because a process without
    // privileges could not raise it again afterwards.
    limited.rlim_cur = bytes;
    // By default SIGXFSZ ends the process that writes past the limit. Ignored, it lets the write
    // fail with an error instead, and that is the path under test. An ignored signal stays ignored
    // in a program started from here.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);  // the tool inherits both
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Until the limit is put back it holds for the test process too, so the run is the one thing
    // that belongs between the two setrlimit calls.
    const ToolResult result = runTool(arguments);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lifted first and the signal restored second; the other way round, a write in
    // between could end the test process.
    std::signal(SIGXFSZ, savedSignal);
    return result;
}

// An output that cannot be written in full leaves the file it would have
// replaced as it was, and nothing beside it.
TEST(ToolFailedWrite, LeavesTheFileItWouldReplaceAsItWas) {
    const std::string image = copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", image, "coffee.qrvl"}).status, 0);
    const std::vector<std::string> commands[] = {
        {"encode", image, "old.qrvl"},
        {"decode", "coffee.qrvl", "old.png"},
        {"decode", "coffee.qrvl", "-o", "folder"},
    };
    std::filesystem::create_directory("folder");
    for (const std::vector<std::string>& arguments : commands) {
        const std::string output = arguments[2] == "-o" ? "folder/coffee.png" : arguments[2];
        writeFile(output, "the file as it was");
        const ToolResult result = runToolWithFileSizeLimit(arguments, 4096);
        EXPECT_EQ(result.status, 2) << arguments[0] << " " << output;
        EXPECT_EQ(readFile(output), "the file as it was") << arguments[0] << " " << output;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".corval-save"), std::string::npos)
            << entry.path();
}
#endif

#if !defined(_WIN32)  // users, permissions
// An output folder the user may not write is named with the reason, and a
// batch into it stops before it codes an image. Root writes anywhere, so the
// tool runs as an ordinary user.
TEST(ToolReadOnlyFolder, IsNamedWithTheReasonBeforeAnythingIsCoded) {
    if (const std::string why = whyNoOrdinaryUser(); !why.empty())
        GTEST_SKIP() << why;
    namespace fs = std::filesystem;
    const std::string image = copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", image, "coffee.qrvl"}).status, 0);
    fs::copy_file(copyTestImage("camera_gray_157x101.png"), "b.png");
    for (const char* folder : {"ro", "state-of-anyone"})
        fs::create_directory(folder);
    fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions("state-of-anyone", fs::perms::all);
    const std::string denied = "cannot create files in ro: permission denied";
    struct FolderCase {
        std::vector<std::string> arguments;
        std::string err;
    };
    const FolderCase cases[] = {
        {{"encode", image, "ro/out.qrvl"}, "corval: ro/out.qrvl: " + denied + "\n"},
        {{"decode", "coffee.qrvl", "ro/out.png"}, "corval: ro/out.png: " + denied + "\n"},
        {{"encode", image, "b.png", "-o", "ro"}, "corval: " + denied + "\n"},
        {{"decode", "coffee.qrvl", "-o", "ro"}, "corval: " + denied + "\n"},
        {{"bench", "--runs", "1", "--threads", "1", image, "--out", "ro"}, "corval: " + denied + "\n"},
        {{"bench", "--runs", "1", "--threads", "1", image, "--plot", "ro/plot.png"},
         "corval: ro/plot.png: " + denied + "\n"},
    };
    for (const FolderCase& c : cases) {
        const ToolResult result = runToolAsOrdinaryUser(c.arguments, {.stateHome = "state-of-anyone"});
        if (result.status == 126 || result.status == 127)
            GTEST_SKIP() << "an ordinary user cannot run the tool from here: " << result.err;
        EXPECT_EQ(result.status, 2) << c.arguments[0];
        EXPECT_EQ(result.err, c.err) << c.arguments[0];
        EXPECT_EQ(result.out, "") << c.arguments[0];
    }
    EXPECT_TRUE(fs::is_empty("ro"));
    const std::string log = readFile("state-of-anyone/corval/DebugMessage/CorvalCodecs.log");
    EXPECT_THAT(log, Not(HasSubstr("encode: Start")));
    EXPECT_THAT(log, Not(HasSubstr("decode: Start")));
}
#endif

#if !defined(_WIN32)  // sparse files
// Whether an allocation far past the machine's memory is refused at once, as
// the kernel's default heuristic does, rather than granted and then filled.
// Whether an allocation of 200 GB fails with std::bad_alloc. AddressSanitizer's
// allocator ends the process instead, which is how it finds runaway sizes.
bool hugeAllocationsFail() {
    return !corval::test::kAddressSanitizer && readFile("/proc/sys/vm/overcommit_memory").rfind('1', 0) != 0;
}

// A file that cannot be loaded is that file's failure and the others are
// still reported: 200 GB of zeros, refused by its header before a byte more
// is read, and a container with 200 GB of bytes after its last shard, which
// no memory holds.
TEST(ToolSeveralFiles, EachIsReportedOnItsOwn) {
    ASSERT_EQ(runTool({"encode", copyTestImage("coffee_201x133.png"), "coffee.qrvl"}).status, 0);
    constexpr std::uintmax_t k200GB = std::uintmax_t{200} << 30;
    writeFile("zeros.qrvl", "");
    std::filesystem::resize_file("zeros.qrvl", k200GB);
    std::vector<std::string> files = {"zeros.qrvl", "coffee.qrvl"};
    if (hugeAllocationsFail()) {
        std::filesystem::copy_file("coffee.qrvl", "padded.qrvl");
        std::filesystem::resize_file("padded.qrvl", k200GB);
        files.insert(files.begin() + 1, "padded.qrvl");
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"info"}, {"info", "--json"}, {"verify"}, {"verify", "--json"}}) {
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), files.begin(), files.end());
        const ToolResult result = runTool(arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_THAT(result.err, HasSubstr("corval: zeros.qrvl: not a corval container (it begins "
                                          "with the bytes 00 00 00 00 00)\n"));
        if (files.size() == 3) {
            EXPECT_THAT(result.err, HasSubstr("corval: padded.qrvl: too large to load: "
                                              "214,748,364,800 bytes do not fit in the memory"));
        }
        EXPECT_THAT(result.out, HasSubstr(command.size() == 2 ? "{\"file\":\"coffee.qrvl\",\"codec\""
                                          : command[0] == "info" ? "coffee.qrvl\n  codec    QOI"
                                                                 : "coffee.qrvl: decodes to 201 x 133 x 3"));
    }
}
#endif

#if !defined(_WIN32)  // setenv
// The reason the library logs for a refused plan reaches the person too: a
// team of OMP_NUM_THREADS=2000 would cut the image into more shards than a
// container holds.
TEST(ToolRefusal, SaysTheReasonTheLibraryLogs) {
    ASSERT_TRUE(cv::imwrite("tall.png", cv::Mat(1200, 16, CV_8UC3, cv::Scalar::all(9))));
    ::setenv("OMP_NUM_THREADS", "2000", 1);
    const ToolResult result = runTool({"encode", "tall.png"});
    ::unsetenv("OMP_NUM_THREADS");
    const std::string reason = "Too many shards for one container; use fewer threads.";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "corval: tall.qrvl: The image could not be encoded. " + reason + "\n");
    EXPECT_THAT(readFile("state/corval/DebugMessage/CorvalCodecs.log"), HasSubstr("encode: " + reason));
}
#endif

// A damaged container is named as such in one line, never a crash, and info,
// verify and decode give one reason for it.
enum class Verdict {
    Refused,         // the header or shard table is broken
    PayloadRefused,  // the table is sound, a payload does not decode
    Warned,          // decode reads it and ignores the oddity; info and verify say so
};

// The function edits the bytes of a sound container in place. The verdict defaults to Refused, so
// a row names it only when the header still reads.
struct DamageCase {
    std::string name;
    std::function<void(std::string&)> damage;
    std::string reason;
    Verdict verdict = Verdict::Refused;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }

// Reads four bytes, lowest first, so 02 00 00 00 gives 2 on any machine. The caller must make sure
// that at + 4 does not pass the end, as nothing is checked here. Going through unsigned char
// matters: a plain char may be signed, and 0xE9 would then set all the higher bits as well.
std::int32_t getInt32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<std::int32_t>(value);
}

// The inverse of getInt32: 1001 is 0x3E9 and is stored as E9 03 00 00. It overwrites four bytes
// that must already exist and leaves the length alone.
void putInt32(std::string& bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFFu);
}

// Where the first payload begins. The shard count is at byte 17, and each shard adds 12 bytes to a
// fixed 25, so one shard gives 37 and two give 49. The answer holds only while the count is
// intact, so a damage has to call this before it changes that field.
std::size_t headerBytes(const std::string& bytes) { return 25 + 12 * getInt32(bytes, 17); }

// Each case makes a fresh container, damages it and saves it as damaged.qrvl, leaving the original
// image in place for verify. Both tests below then judge the same bytes.
class ToolDamagedContainer : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        const std::string image = copyTestImage("coffee_201x133.png");
        // Asks for two threads, but the damages read the shard count from the bytes instead of
        // assuming two.
        ASSERT_EQ(runTool({"encode", "--threads", "2", image, "coffee.qrvl"}).status, 0);
        std::string bytes = readFile("coffee.qrvl");
        GetParam().damage(bytes);
        writeFile("damaged.qrvl", bytes);
    }

    static void expectRefusal(const ToolResult& result, const std::string& reason) {
        EXPECT_EQ(result.status, 2) << result.err;
        // Searching backwards from position 0 makes this a test of the beginning: the line must
        // open with the tool's name, the file and the reason, though more may follow. The next
        // check keeps it to a single line.
        EXPECT_EQ(result.err.rfind("corval: damaged.qrvl: " + reason, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
};

TEST_P(ToolDamagedContainer, InfoGivesOneLineReason) {
    const DamageCase& c = GetParam();
    const ToolResult info = runTool({"info", "damaged.qrvl"});
    if (c.verdict == Verdict::Refused) {
        expectRefusal(info, c.reason);
        EXPECT_EQ(info.out, "");
        return;
    }
    // Rows marked PayloadRefused get here too. Their header and table are sound, and info reports
    // on those without finding the broken payload, so it must still end with 0.
    EXPECT_EQ(info.status, 0) << info.err;
    if (c.verdict == Verdict::Warned) {
        EXPECT_THAT(info.out, HasSubstr("  warning  " + c.reason));
    }
}

TEST_P(ToolDamagedContainer, VerifyAndDecodeGiveTheSameVerdict) {
    const DamageCase& c = GetParam();
    // Verify gets the original as well, so status 0 for a container with a warning means that the
    // pixels were compared and matched, not just that it could be read.
    const ToolResult verify = runTool({"verify", "damaged.qrvl", "coffee_201x133.png"});
    const ToolResult decode = runTool({"decode", "damaged.qrvl", "restored.png"});
    if (c.verdict == Verdict::Warned) {
        EXPECT_EQ(verify.status, 0) << verify.err;
        EXPECT_THAT(verify.out, HasSubstr("damaged.qrvl: warning: " + c.reason));
        EXPECT_EQ(decode.status, 0) << decode.err;
        return;
    }
    expectRefusal(verify, c.reason);
    expectRefusal(decode, c.reason);
    // A refused decode must leave no image behind, not even part of one.
    EXPECT_FALSE(std::filesystem::exists("restored.png"));
}

const DamageCase kDamages[] = {
    {"LastByteCut", [](std::string& b) { b.pop_back(); },
     "truncated: the file ends before its last shard"},
    {"CutInsideTheLastShard", [](std::string& b) { b.resize(b.size() - 5000); },
     "truncated: the file ends before its last shard"},
    {"CutInsideHeader", [](std::string& b) { b.resize(12); },
     "truncated: the file ends inside the container's header"},
    {"FirstShardStartsLate", [](std::string& b) { putInt32(b, 21 + 8 * getInt32(b, 17), 5); },
     "damaged container: the shards' start rows do not run from row 0 upwards within the image"},
    {"NoShards", [](std::string& b) { putInt32(b, 17, 0); },
     "damaged container: the shard count is not between 1 and 1000"},
    {"TooManyShards", [](std::string& b) { putInt32(b, 17, 1001); },
     "damaged container: the shard count is not between 1 and 1000"},
    {"ZeroWidth", [](std::string& b) { putInt32(b, 5, 0); },
     "damaged container: the image is impossible"},
    {"UnknownCodec", [](std::string& b) { b[1] = 'z'; },
     "unknown codec 'z': a damaged container, or one of a newer corval (this one reads QOI, PNG "
     "and BMP)"},
    {"UnprintableCodec", [](std::string& b) { b[1] = '\n'; }, "unknown codec 0x0a: "},
    {"NotAContainerAtAll", [](std::string& b) { b = "GIF89a, or any file but a container"; },
     "not a corval container (it begins with the bytes 47 49 46 38 39)"},
    {"FirstPayloadBroken", [](std::string& b) { b[headerBytes(b)] ^= 0x55; },
     "damaged container: a shard's payload does not decode", Verdict::PayloadRefused},
    {"BytesAfterTheLastShard", [](std::string& b) { b += "tail"; },
     "4 bytes follow the last shard; decode ignores them", Verdict::Warned},
    {"WrongMagic", [](std::string& b) { b[0] = 'C'; },
     "it does not begin with the bytes c?rvl; decode reads it all the same", Verdict::Warned},
};

// Both tests of the fixture run for each row, so a new damage is checked against info, verify and
// decode without more code.
INSTANTIATE_TEST_SUITE_P(Damages, ToolDamagedContainer, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace corval::test
