// The commands end to end on small real images: encode, info, verify, decode,
// and a batch.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ToolRunner.h"

namespace corval::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the corval tool on one small colour image and one small gray one, and compares exit status,
// printed text and written files with what is expected. Images are copied in, runTool or
// runToolOnTerminal runs one command, and the returned ToolResult is checked. One table drives the
// round trips and must end with the source's own pixels; a second table drives single commands on
// files its fixture lays out first. Steps in a test share files by relative name, so a container
// must be encoded before info, verify or decode can name it.
struct RoundTripCase {
    std::string image;
    std::string container;  // its suffix picks the codec
    std::string codecName;
    std::string geometry;
    std::string rawBytes;
};

class ToolRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ToolRoundTrip, EncodeInfoVerifyDecodeRestoreEveryPixel) {
    const RoundTripCase& c = GetParam();
    const std::string image = copyTestImage(c.image);

    // The status is asserted, not just expected, because the steps below read this container and
    // would only repeat the one failure.
    const ToolResult encoded = runTool({"encode", image, c.container, "--threads", "2"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_THAT(encoded.out, HasSubstr(c.container + ": " + c.geometry + ", " + c.codecName));
    EXPECT_EQ(encoded.err, "");

    const ToolResult info = runTool({"info", c.container});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("codec    " + c.codecName));
    EXPECT_THAT(info.out, HasSubstr("image    " + c.geometry));
    // The raw size is width times height times channels, printed with thousands separators: 201 x
    // 133 x 3 = 80,199 for the colour image and 157 x 101 x 1 = 15,857 for the gray one.
    EXPECT_THAT(info.out, HasSubstr("of the raw " + c.rawBytes + " bytes"));

    const ToolResult json = runTool({"info", "--json", c.container});
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON total has to equal the size on disk, so a figure that left out the header would
    // fail here.
    EXPECT_THAT(json.out, HasSubstr("\"total_bytes\":" + std::to_string(fs::file_size(c.container))));
    EXPECT_THAT(json.out, HasSubstr("\"first_row\":0,"));

    // Encoding asked for two threads and this asks for one: a container must read back the same
    // whatever thread count made it.
    const ToolResult verified = runTool({"verify", c.container, image, "--threads", "1"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.out, HasSubstr("matches"));

    const ToolResult decoded = runTool({"decode", c.container, "restored.png"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // IMREAD_UNCHANGED keeps the stored channel count. With the default flag OpenCV would turn
    // both files into three channels, and a gray image restored as colour would pass unnoticed.
    EXPECT_TRUE(samePixels(cv::imread("restored.png", cv::IMREAD_UNCHANGED),
                           cv::imread(image, cv::IMREAD_UNCHANGED)));
}

// Each of the two images goes through each of the three codecs. Without a name function gtest
// numbers the cases 0 to 5 in this order, so a row added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    CodecsAndImages, ToolRoundTrip,
    ::testing::Values(RoundTripCase{"coffee_201x133.png", "coffee.qrvl", "QOI", "201 x 133 x 3", "80,199"},
                      RoundTripCase{"coffee_201x133.png", "coffee.prvl", "PNG", "201 x 133 x 3", "80,199"},
                      RoundTripCase{"coffee_201x133.png", "coffee.brvl", "BMP", "201 x 133 x 3", "80,199"},
                      RoundTripCase{"camera_gray_157x101.png", "camera.qrvl", "QOI", "157 x 101 x 1", "15,857"},
                      RoundTripCase{"camera_gray_157x101.png", "camera.prvl", "PNG", "157 x 101 x 1", "15,857"},
                      RoundTripCase{"camera_gray_157x101.png", "camera.brvl", "BMP", "157 x 101 x 1", "15,857"}));

// The container holds one channel while the image file has three, so verify can match only when it
// applies --gray to the original as well. The same call without the flag must end with status 2,
// which shows that verify does not convert on its own.
TEST(ToolEncode, ConvertsOnRequestAndVerifiesUnderTheSameConversion) {
    const std::string image = copyTestImage("coffee_201x133.png");
    const ToolResult encoded = runTool({"encode", "--gray", image, "gray.qrvl"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_THAT(encoded.out, HasSubstr("201 x 133 x 1"));
    EXPECT_EQ(runTool({"verify", "--gray", "gray.qrvl", image}).status, 0);
    EXPECT_EQ(runTool({"verify", "gray.qrvl", image}).status, 2);
}

TEST(ToolEncode, BatchWritesOneContainerPerImageAndSumsUp) {
    const std::string color = copyTestImage("coffee_201x133.png");
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    // No step makes the folder first, so the batch has to create it. The blank in its name also
    // checks that the argument arrives in one piece. Containers are named after the image's stem,
    // with the suffix that goes with codec p.
    const ToolResult batch = runTool({"encode", color, gray, "-o", "out dir", "--codec", "p"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_THAT(batch.out, HasSubstr("encoded 2 of 2 images into out dir with PNG"));
    EXPECT_EQ(batch.err, "");  // no progress bar when standard error is no terminal
    EXPECT_EQ(runTool({"verify", "out dir/coffee_201x133.prvl", color}).status, 0);
    EXPECT_EQ(runTool({"verify", "out dir/camera_gray_157x101.prvl", gray}).status, 0);
}

// Names that differ in case alone are one file in a folder that ignores case
// (Windows, macOS, a FAT stick): there the batch refuses rather than keep one
// container of the two; elsewhere it writes both.
TEST(ToolEncode, BatchNamesThatDifferInCaseAloneNeverShareAContainer) {
    fs::create_directories("x");
    fs::create_directories("y");
    // The two pictures start in separate folders, so both inputs exist even where the file system
    // ignores case; the names can meet only in the output folder.
    fs::copy_file(copyTestImage("coffee_201x133.png"), "x/Photo.png");
    fs::copy_file(copyTestImage("camera_gray_157x101.png"), "y/photo.png");
    const ToolResult batch = runTool({"encode", "x/Photo.png", "y/photo.png", "-o", "out"});
    // The file system decides which branch is right, so the test takes either. In the first, both
    // containers are compared with their own image: had one replaced the other, the geometry would
    // give it away, 201 x 133 x 3 against 157 x 101 x 1.
    if (batch.status == 0) {
        EXPECT_EQ(runTool({"verify", "out/Photo.qrvl", "x/Photo.png"}).status, 0);
        EXPECT_EQ(runTool({"verify", "out/photo.qrvl", "y/photo.png"}).status, 0);
    } else {
        EXPECT_EQ(batch.status, 1) << batch.err;
        EXPECT_THAT(batch.err, HasSubstr("x/Photo.png and y/photo.png would both be written to"));
        // The refusal has to come before anything is written. Where case is ignored, this one name
        // also finds a container saved as Photo.qrvl.
        EXPECT_FALSE(fs::exists("out/photo.qrvl"));
    }
}

TEST(ToolEncode, BatchGoesOnPastAFailedImageAndReportsIt) {
    const std::string color = copyTestImage("coffee_201x133.png");
    writeFile("broken.png", "not an image");
    // The broken file goes first, so the good image is reached only if the batch carries on after
    // a failure. One failure is still enough to make the whole run end with 2.
    const ToolResult batch = runTool({"encode", "broken.png", color, "-o", "out"});
    EXPECT_EQ(batch.status, 2);
    EXPECT_THAT(batch.out, HasSubstr("encoded 1 of 2 images into out with QOI"));
    EXPECT_THAT(batch.out, HasSubstr("1 failed"));
    EXPECT_EQ(batch.err, "corval: broken.png: cannot be read as an image\n");
    EXPECT_TRUE(fs::exists("out/coffee_201x133.qrvl"));
}

} // namespace
} // namespace corval::test

namespace corval::test {
namespace {

// The commands as people use image tools: pipes, default names, many files,
// parallel batches, names of codecs, kept outputs.
// A path as the tool prints it: with the system's own separator.
std::string nativePath(const std::string& path) { return fs::path(path).make_preferred().string(); }

// The defaults let a row stop after its last interesting field. A row that needs a later field
// must fill the ones between with {}, as InfoFromStandardInput does for made before it gives
// streams.
struct CommandCase {
    std::string name;
    std::vector<std::string> arguments = {};
    int status = 0;
    std::vector<std::string> out = {};   // each part of standard output
    std::vector<std::string> made = {};  // files the command writes
    ToolStreams streams = {};
    std::string err = "";  // part of standard error
};

// gtest prints a parameter through this operator when a case fails; without it the message would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

// Lays out the files that the rows of kCommands name, so a name changed here has to change there
// too. A failed ASSERT in SetUp makes gtest skip the test body, so a broken preparation shows up
// as itself and not as a wrong command.
class ToolCommand : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override {
        copyTestImage("coffee_201x133.png");
        copyTestImage("camera_gray_157x101.png");
        ASSERT_EQ(runTool({"encode", "coffee_201x133.png", "coffee.qrvl"}).status, 0);
        ASSERT_EQ(runTool({"encode", "camera_gray_157x101.png", "camera.prvl"}).status, 0);
        // Not a container at all: the --no-clobber row needs just a file that is already there.
        writeFile("kept.qrvl", "kept");
        // A sound container with four more bytes, which is where the warning "4 bytes follow the
        // last shard" in the table gets its number.
        writeFile("tailed.qrvl", readFile("coffee.qrvl") + "tail");
        fs::create_directory("keep");
        // Takes the name that the first image of the --no-clobber batch would get, so that batch
        // skips one image and encodes the other: 1 of 2 encoded, 1 skipped.
        writeFile("keep/coffee_201x133.qrvl", "kept");
    }
};

TEST_P(ToolCommand, WritesWhatItSays) {
    const CommandCase& c = GetParam();
    // Names ending in rvl are containers and need no OpenCV image writer, so they don't cause a
    // skip. Of the other files the rows make, coffee.tiff is the one that is not a PNG. The check
    // runs before the command, since a missing writer would look like a failure of the tool.
    for (const std::string& file : c.made)
        if (file.find('.') != std::string::npos && !file.ends_with("rvl") && !cv::haveImageWriter(file))
            GTEST_SKIP() << "this OpenCV writes no " << fs::path(file).extension().string()
                         << " (the Windows build has PNG and BMP only)";
    const ToolResult result = runTool(c.arguments, c.streams);
    // Expected rather than asserted, so that one run reports a wrong status together with the
    // missing text and files.
    EXPECT_EQ(result.status, c.status) << result.err;
    for (const std::string& part : c.out)
        EXPECT_THAT(result.out, HasSubstr(part));
    EXPECT_THAT(result.err, HasSubstr(c.err));
    for (const std::string& file : c.made)
        EXPECT_TRUE(fs::exists(file)) << file;
}

const CommandCase kCommands[] = {
    {"Version", {"--version"}, 0, {"corval ", "CorvalCodecs ", "built with OpenCV 4."}},
    {"EncodeNamesTheContainerAfterTheImage", {"encode", "coffee_201x133.png"}, 0,
     {"coffee_201x133.qrvl: 201 x 133 x 3, QOI"}, {"coffee_201x133.qrvl"}},
    {"CodecPicksTheDefaultSuffix", {"encode", "--codec", "png", "coffee_201x133.png"}, 0,
     {"coffee_201x133.prvl: 201 x 133 x 3, PNG"}, {"coffee_201x133.prvl"}},
    {"CodecByNameInCapitals", {"encode", "--codec", "BMP", "coffee_201x133.png", "c.brvl"}, 0,
     {"c.brvl: 201 x 133 x 3, BMP"}, {"c.brvl"}},
    {"OneThreadIsSingular", {"encode", "--threads", "1", "coffee_201x133.png", "one.qrvl"}, 0,
     {", 1 thread, "}},
    {"DecodeNamesTheImageAfterTheContainer", {"decode", "coffee.qrvl"}, 0,
     {"coffee.png: 201 x 133 x 3, from coffee.qrvl"}, {"coffee.png"}},
    {"DecodeFormatForTheDefaultName", {"decode", "--format", "tiff", "coffee.qrvl"}, 0,
     {"coffee.tiff"}, {"coffee.tiff"}},
    {"EncodeFromStandardInput", {"encode", "-", "piped.qrvl"}, 0, {"piped.qrvl: 201 x 133 x 3"},
     {"piped.qrvl"}, {.input = "coffee_201x133.png"}},
    {"EncodeToStandardOutput", {"encode", "coffee_201x133.png", "-"}, 0, {"cqrvl"}},
    {"EncodeToStandardOutputWithCodec", {"encode", "--codec", "p", "coffee_201x133.png", "-"}, 0,
     {"cprvl"}},
    {"DecodeToStandardOutputAsPng", {"decode", "coffee.qrvl", "-"}, 0, {"\x89PNG"}},
    {"DecodeToStandardOutputAsBmp", {"decode", "--format", "bmp", "coffee.qrvl", "-"}, 0, {"BM"}},
    {"DecodeFromStandardInput", {"decode", "-", "piped.png"}, 0, {"piped.png: 201 x 133 x 3"},
     {"piped.png"}, {.input = "coffee.qrvl"}},
    {"InfoFromStandardInput", {"info", "-"}, 0, {"-\n  codec    QOI ('q')"}, {},
     {.input = "coffee.qrvl"}},
    {"InfoOfSeveral", {"info", "coffee.qrvl", "camera.prvl"}, 0,
     {"coffee.qrvl\n  codec    QOI", "\ncamera.prvl\n  codec    PNG"}},
    {"InfoOfSeveralOneMissing", {"info", "missing.qrvl", "coffee.qrvl"}, 2, {"coffee.qrvl\n"}, {},
     {}, "corval: missing.qrvl: no such file\n"},
    {"InfoJsonOfSeveralWithAFailure", {"info", "--json", "coffee.qrvl", "missing.qrvl"}, 2,
     {"{\"file\":\"coffee.qrvl\",\"codec\":\"q\"",
      "\n{\"file\":\"missing.qrvl\",\"error\":\"no_such_file\",\"reason\":\"no such file\"}\n"}},
    {"InfoJsonOfADamagedContainer", {"info", "--json", "coffee_201x133.png"}, 2,
     {"{\"file\":\"coffee_201x133.png\",\"error\":\"not_a_container\",\"reason\":\"not a "
      "corval container (it begins with the bytes 89 50 4e 47 0d)\"}"}},
    {"InfoJsonWarnsOfBytesAfterTheLastShard", {"info", "--json", "tailed.qrvl"}, 0,
     {"\"warnings\":[\"4 bytes follow the last shard; decode ignores them\"]}"}},
    {"BenchJsonListsAnImageItCannotRead",
     {"bench", "--json", "--runs", "1", "--threads", "1", "missing.png", "camera_gray_157x101.png"},
     2, {"\"failures\":[{\"file\":\"missing.png\",\"error\":\"no_such_file\",\"reason\":"
         "\"no such file\"}]}"}},
    {"VerifySaysWhatItChecked", {"verify", "coffee.qrvl", "camera.prvl"}, 0,
     {"coffee.qrvl: decodes to 201 x 133 x 3; the header and the structure of its ",
      "camera.prvl: decodes to 157 x 101 x 1",
      "QOI payloads carry no checksum: damage inside them is found only by comparing with the "
      "original",
      "PNG payloads carry checksums, and every one held"}},
    {"VerifyJson", {"verify", "--json", "coffee.qrvl", "coffee_201x133.png"}, 0,
     {"{\"file\":\"coffee.qrvl\",\"original\":\"coffee_201x133.png\",\"cols\":201,\"rows\":133,"
      "\"channels\":3,\"verdict\":\"matches\"}"}},
    {"VerifyJsonOfSeveral", {"verify", "--json", "coffee.qrvl", "missing.qrvl", "camera.prvl"}, 2,
     {"{\"file\":\"coffee.qrvl\",\"codec\":\"q\",\"codec_name\":\"QOI\",\"cols\":201,",
      "\"shards\":", "\"verdict\":\"sound\"",
      "{\"file\":\"missing.qrvl\",\"error\":\"no_such_file\",\"reason\":\"no such file\"}",
      "{\"file\":\"camera.prvl\",\"codec\":\"p\""}},
    {"VerifyOfSeveralOneMissing", {"verify", "coffee.qrvl", "missing.qrvl", "camera.prvl"}, 2,
     {"coffee.qrvl: decodes", "camera.prvl: decodes"}, {}, {}, "corval: missing.qrvl: no such file"},
    {"DecodeABatch", {"decode", "coffee.qrvl", "camera.prvl", "-o", "images", "--jobs", "2"}, 0,
     {"decoded 2 of 2 containers into images as .png", "images/s", "2 at a time, "},
     {"images/coffee.png", "images/camera.png"}},
    {"EncodeABatchInParallel",
     {"encode", "coffee_201x133.png", "camera_gray_157x101.png", "-o", "out", "-j", "2"}, 0,
     {"encoded 2 of 2 images into out with QOI", "images/s", "2 at a time, "},
     {"out/coffee_201x133.qrvl", "out/camera_gray_157x101.qrvl"}},
    {"EncodeABatchOneAtATime",
     {"encode", "coffee_201x133.png", "camera_gray_157x101.png", "-o", "out", "-j", "1",
      "--threads", "2"},
     0, {"one at a time, 2 threads"}},
    {"NoClobberKeepsTheContainer", {"encode", "-n", "coffee_201x133.png", "kept.qrvl"}, 0,
     {"skipped kept.qrvl: it exists (--no-clobber)"}},
    {"NoClobberInABatch",
     {"encode", "--no-clobber", "coffee_201x133.png", "camera_gray_157x101.png", "-o", "keep"},
     0, {"skipped " + nativePath("keep/coffee_201x133.qrvl") + ": it exists", "encoded 1 of 2 images",
         "1 skipped"},
     {"keep/camera_gray_157x101.qrvl"}},
};

// The row's name becomes the end of the test's name, so names must be unique within the table and
// keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, ToolCommand, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return info.param.name; });

// A container larger than the file it came from says so, with the codec
// that makes smaller ones: a gradient, which PNG's filters take to almost
// nothing and QOI codes at a byte a pixel.
TEST(ToolEncode, SaysWhenTheContainerIsLargerThanItsInput) {
    cv::Mat gradient(256, 256, CV_8UC3);
    for (int y = 0; y < gradient.rows; ++y)
        for (int x = 0; x < gradient.cols; ++x)
            gradient.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), 7);
    ASSERT_TRUE(cv::imwrite("gradient.png", gradient));
    ASSERT_TRUE(cv::imwrite("other.bmp", gradient));
    std::string inputBytes = std::to_string(std::filesystem::file_size("gradient.png"));
    for (auto at = static_cast<std::ptrdiff_t>(inputBytes.size()) - 3; at > 0; at -= 3)
        inputBytes.insert(static_cast<std::size_t>(at), 1, ',');
    const ToolResult single = runTool({"encode", "gradient.png", "gradient.qrvl"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_THAT(single.out, HasSubstr(" ms; larger than gradient.png (" + inputBytes +
                                      " bytes); --codec png makes smaller containers\n"));
    const ToolResult batch = runTool({"encode", "gradient.png", "other.bmp", "-o", "out"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_THAT(batch.out, HasSubstr("; 1 container is larger than the image file; --codec png "
                                     "makes smaller containers\n"));
    const ToolResult smaller = runTool({"encode", "other.bmp", "from-bmp.qrvl"});
    EXPECT_EQ(smaller.status, 0) << smaller.err;
    EXPECT_THAT(smaller.out, Not(HasSubstr("larger")));
}

TEST(ToolNoClobber, LeavesTheExistingFileAsItWas) {
    copyTestImage("coffee_201x133.png");
    writeFile("kept.qrvl", "kept");
    ASSERT_EQ(runTool({"encode", "--no-clobber", "coffee_201x133.png", "kept.qrvl"}).status, 0);
    EXPECT_EQ(readFile("kept.qrvl"), "kept");
}

#if !defined(_WIN32)  // names Windows does not allow
// A file name goes into JSON as it is where it can: escaped, and with every
// byte that is no UTF-8 replaced by U+FFFD, since JSON text is UTF-8; a
// sequence cut short is one replacement, as UTF-8 decoders count it.
TEST(ToolJson, OddFileNamesStayValidJson) {
    struct NameCase {
        std::string name;
        std::string json;
    };
    const std::string replaced = "\xef\xbf\xbd";
    const NameCase cases[] = {
        {"quote\"back\\slash", "quote\\\"back\\\\slash"},
        {"tab\tnew\nline\x01\x1f\x7f", "tab\\tnew\\nline\\u0001\\u001f\x7f"},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7"},
        {"latin1 caf\xe9", "latin1 caf" + replaced},
        {"stray \xff\x80", "stray " + replaced + replaced},
        {"overlong \xc0\xaf", "overlong " + replaced + replaced},
        {"surrogate \xed\xa0\x80", "surrogate " + replaced + replaced + replaced},
        {"beyond \xf4\x90\x80\x80", "beyond " + replaced + replaced + replaced + replaced},
        {"cut \xe6\x97", "cut " + replaced},
        {"cut \xe6\x97 inside", "cut " + replaced + " inside"},
    };
    for (const NameCase& c : cases) {
        const ToolResult info = runTool({"info", "--json", c.name});
        EXPECT_EQ(info.status, 2) << c.name;
        EXPECT_EQ(info.out, "{\"file\":\"" + c.json +
                                "\",\"error\":\"no_such_file\",\"reason\":\"no such file\"}\n")
            << c.name;
        EXPECT_TRUE(nlohmann::json::accept(info.out)) << c.name;
    }
}
#endif

TEST(ToolPipes, ImageThroughContainerAndBackKeepsEveryPixel) {
    const std::string image = copyTestImage("camera_gray_157x101.png");
    ASSERT_EQ(runTool({"encode", image, "-"}, {.output = "piped.qrvl"}).status, 0);
    // No --format is given, so the image leaves standard output as PNG, and both ends of the
    // command are streams without a suffix to go by.
    ASSERT_EQ(runTool({"decode", "-", "-"}, {.input = "piped.qrvl", .output = "piped.png"}).status, 0);
    EXPECT_TRUE(samePixels(cv::imread("piped.png", cv::IMREAD_UNCHANGED),
                           cv::imread(image, cv::IMREAD_UNCHANGED)));
}

} // namespace
} // namespace corval::test

namespace corval::test {
namespace {

#if !defined(_WIN32)  // pseudo-terminals
// A PNG whose tIME chunk fails its checksum: libpng warns on standard error
// and reads the image all the same.
std::string pngThatWarns(const std::string& name) {
    std::vector<uchar> png;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(cv::imencode(".png", cv::imread(copyTestImage("camera_gray_157x101.png")), png));
    const unsigned char badTime[] = {0, 0, 0, 7, 't', 'I', 'M', 'E', 7, 0xea, 12, 24,
                                     0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
    // The PNG signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so offset 33 is the
    // first place where another chunk may begin. An earlier offset would break IHDR, and the image
    // would no longer be read.
    png.insert(png.begin() + 33, std::begin(badTime), std::end(badTime));  // after IHDR
    // Building the string from a range keeps the zero bytes that a PNG is full of; from a plain
    // char pointer it would end at the first one.
    writeFile(name, std::string(png.begin(), png.end()));
    return name;
}

TEST(ToolOnATerminal, LibraryWarningsWaitUntilTheProgressBarIsGone) {
    const std::string image = copyTestImage("coffee_201x133.png");
    const std::string warns = pngThatWarns("warns.png");
    // The image that warns comes first and -j 1 takes them one at a time, so the warning arises
    // while the bar still has an image to go.
    const ToolResult batch =
        runToolOnTerminal({"encode", warns, image, "-o", "out", "-j", "1"}, OnTerminal::Error);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_THAT(batch.err, HasSubstr("] 2/2 "));  // the bar was drawn
    // The last carriage return and erase-line sequence marks the point where the bar is wiped for
    // good. The ASSERT after it is needed because substr would throw on npos.
    const std::size_t lastClear = batch.err.rfind("\r\033[K");
    ASSERT_NE(lastClear, std::string::npos) << batch.err;
    // Equality to the end of the text means the warning appears once after the bar and nothing
    // follows. The line ends in \r\n because the terminal puts a carriage return before the
    // newline.
    EXPECT_EQ(batch.err.substr(lastClear), "\r\033[Klibpng warning: tIME: CRC error\r\n");
}

TEST(ToolOnATerminal, RefusesToWriteBinaryOutputToIt) {
    const std::string image = copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", image, "coffee.qrvl"}).status, 0);
    // Spelling out the type of the first element lets the compiler deduce the list; the second
    // pair of braces then converts to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"encode", image, "-"}, {"decode", "coffee.qrvl", "-"}}) {
        const ToolResult result = runToolOnTerminal(arguments, OnTerminal::Output);
        // Status 1, as for a usage error: the command is refused for where its output goes, though
        // the image and the container are both good.
        EXPECT_EQ(result.status, 1) << arguments[0];
        EXPECT_THAT(result.err, HasSubstr("standard output is a terminal")) << arguments[0];
        EXPECT_EQ(result.out, "") << arguments[0];
    }
}

#endif

} // namespace
} // namespace corval::test

namespace corval::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// --rows reads a band as a Python slice of the image's rows would.
TEST(ToolDecodeRows, WritesTheRowsOfTheSliceGiven) {
    const std::string image = copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", image, "coffee.qrvl", "--threads", "4"}).status, 0);
    const cv::Mat whole = cv::imread(image, cv::IMREAD_UNCHANGED);
    struct Slice {
        std::string rows;
        int first, end;
    };
    for (const Slice& slice : {Slice{"10:40", 10, 40}, Slice{"30:36", 30, 36}, Slice{":5", 0, 5},
                               Slice{"-3:", 130, 133}, Slice{":", 0, 133}, Slice{"-200:2", 0, 2},
                               Slice{"120:999", 120, 133}, Slice{"-9223372036854775808:2", 0, 2}}) {
        SCOPED_TRACE(slice.rows);
        const ToolResult decoded = runTool({"decode", "coffee.qrvl", "band.png", "--force", "--rows", slice.rows});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_THAT(decoded.out, HasSubstr("band.png: 201 x " + std::to_string(slice.end - slice.first) + " x 3"));
        EXPECT_TRUE(samePixels(cv::imread("band.png", cv::IMREAD_UNCHANGED), whole.rowRange(slice.first, slice.end)));
    }
}

TEST(ToolDecodeRows, RefusesRowsThatAreNoSliceOrHoldNoRow) {
    copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", "coffee_201x133.png", "coffee.qrvl"}).status, 0);
    struct Refusal {
        std::string rows;
        int status;
        std::string err;
    };
    for (const Refusal& refusal :
         {Refusal{"5", 1, "--rows takes FIRST:END"}, Refusal{"1:2:3", 1, "--rows takes FIRST:END"},
          Refusal{"a:3", 1, "a is not a row number"}, Refusal{"4:5x", 1, "5x is not a row number"},
          Refusal{"50:10", 2, "--rows 50:10 holds none of the image's 133 rows"},
          Refusal{"133:", 2, "--rows 133: holds none of the image's 133 rows"}}) {
        SCOPED_TRACE(refusal.rows);
        const ToolResult result = runTool({"decode", "coffee.qrvl", "none.png", "--rows", refusal.rows});
        EXPECT_EQ(result.status, refusal.status);
        EXPECT_THAT(result.err, HasSubstr(refusal.err));
        EXPECT_FALSE(fs::exists("none.png"));
    }
}

} // namespace
} // namespace corval::test
