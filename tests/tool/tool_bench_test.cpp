// The bench on small real images: every contender measured or explained,
// containers and plot written where asked.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ToolRunner.h"

namespace corval::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ToolBench, TableListsEveryContenderAndEndsWithTheContainerFolder) {
    const std::string color = copyTestImage("coffee_201x133.png");
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    const ToolResult bench = runTool({"bench", color, gray, "--threads", "1,2", "--runs", "1",
                                      "--out", "containers", "--plot", "plot.png"});
    ASSERT_EQ(bench.status, 0) << bench.err;
    for (const char* contender : {"corval QOI", "corval PNG", "corval BMP", "OpenCV PNG",
                                  "reference QOI", "memcpy"})
        EXPECT_THAT(bench.out, HasSubstr(contender));
    EXPECT_THAT(bench.out, HasSubstr("reference QOI        1   n/a: takes 3 or 4 channels"));
    EXPECT_THAT(bench.out, Not(HasSubstr("unavailable")));
    EXPECT_THAT(bench.out, Not(HasSubstr("Image size")));  // the codec's own chatter stays out
    const std::string lastLine = "are in " + fs::absolute("containers").string() + "\n";
    EXPECT_EQ(bench.out.substr(bench.out.size() - lastLine.size()), lastLine);

    for (const char* name : {"coffee_201x133", "camera_gray_157x101"})
        for (const char* suffix : {".qrvl", ".prvl", ".brvl"}) {
            const std::string container = "containers/" + std::string(name) + suffix;
            EXPECT_EQ(runTool({"verify", container, std::string(name) + ".png"}).status, 0)
                << container;
        }
    EXPECT_FALSE(cv::imread("plot.png").empty());
}

TEST(ToolBench, JsonIsTheWholeOutput) {
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    const ToolResult bench = runTool({"bench", gray, "--threads", "2", "--runs", "1", "--json"});
    ASSERT_EQ(bench.status, 0) << bench.err;
    ASSERT_FALSE(bench.out.empty());
    EXPECT_EQ(bench.out.front(), '{');
    EXPECT_EQ(bench.out.substr(bench.out.size() - 2), "}\n");
    EXPECT_THAT(bench.out, HasSubstr("{\"contender\":\"corval QOI\",\"threads\":2,\"bytes\":"));
    EXPECT_THAT(bench.out, HasSubstr("\"not_applicable\":\"takes 3 or 4 channels\""));
}

// The main job's form: the plot goes into the folder that --out makes.
TEST(ToolBench, PlotsIntoTheFolderItMakesForTheContainers) {
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    const ToolResult bench = runTool({"bench", gray, "--threads", "1", "--runs", "1", "--out",
                                      "made", "--plot", "made/bench.png"});
    ASSERT_EQ(bench.status, 0) << bench.err;
    EXPECT_FALSE(cv::imread("made/bench.png").empty());
}

// A container that cannot be saved fails the run; the others are still saved.
TEST(ToolBench, AContainerItCannotSaveFailsTheRun) {
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    fs::create_directories("made/camera_gray_157x101.prvl");  // a folder where the container goes
    const ToolResult bench =
        runTool({"bench", gray, "--threads", "1", "--runs", "1", "--out", "made"});
    EXPECT_EQ(bench.status, 2) << bench.err;
    EXPECT_THAT(bench.err, HasSubstr("save " + fs::path("made/camera_gray_157x101.prvl").make_preferred().string()));
    EXPECT_TRUE(fs::is_regular_file("made/camera_gray_157x101.qrvl"));
}

// Stems apart by letter case alone name one container in a folder that ignores
// case: there the bench refuses before the run; elsewhere it keeps both.
TEST(ToolBench, StemsApartInCaseAloneNeverShareAContainer) {
    fs::create_directories("x");
    fs::create_directories("y");
    fs::copy_file(copyTestImage("coffee_201x133.png"), "x/Photo.png");
    fs::copy_file(copyTestImage("camera_gray_157x101.png"), "y/photo.png");
    const ToolResult bench = runTool(
        {"bench", "x/Photo.png", "y/photo.png", "--threads", "1", "--runs", "1", "--out", "made"});
    if (bench.status == 0) {
        EXPECT_EQ(runTool({"verify", "made/Photo.qrvl", "x/Photo.png"}).status, 0);
        EXPECT_EQ(runTool({"verify", "made/photo.qrvl", "y/photo.png"}).status, 0);
    } else {
        EXPECT_EQ(bench.status, 1) << bench.err;
        EXPECT_THAT(bench.err, HasSubstr("images need distinct names"));
        EXPECT_EQ(bench.out, "");
    }
}

// A small image is worth one thread whatever is asked: the rows say so.
TEST(ToolBench, ShowsTheThreadsEachCallRanOn) {
    const std::string gray = copyTestImage("camera_gray_157x101.png");
    const ToolResult json = runTool({"bench", gray, "--threads", "2", "--runs", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"encode_team\":1,\"decode_team\":1}"));
    const ToolResult table = runTool({"bench", gray, "--threads", "2", "--runs", "1"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("threads  ran on"));
    EXPECT_THAT(table.out, ::testing::ContainsRegex("corval QOI +2 +1 "));
}

} // namespace
} // namespace corval::test
