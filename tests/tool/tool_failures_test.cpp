// Every way the tool refuses: the exit status (1 usage, 2 failed operation)
// and the one-line reason on standard error.
#include <cstdint>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ToolRunner.h"

namespace corval::test {
namespace {

using ::testing::HasSubstr;

// Files every case may use: a real image, a container of it, and inputs the
// library cannot take as they are.
void prepareInputs() {
    const std::string image = copyTestImage("coffee_201x133.png");
    ASSERT_EQ(runTool({"encode", image, "coffee.qrvl"}).status, 0);
    const cv::Mat color = cv::imread(image, cv::IMREAD_COLOR);
    cv::Mat rgba;
    cv::Mat deep;
    cv::cvtColor(color, rgba, cv::COLOR_BGR2BGRA);
    color.convertTo(deep, CV_16U, 256);
    ASSERT_TRUE(cv::imwrite("rgba.png", rgba));
    ASSERT_TRUE(cv::imwrite("deep.png", deep));
    writeFile("empty.qrvl", "");
    writeFile("huge.ppm", "P6\n99999 99999\n255\nxx");  // OpenCV throws rather than read it
    std::filesystem::copy_file(image, "image-named.qrvl");
    std::filesystem::copy_file("coffee.qrvl", "container.png");
    cv::Mat changed = color.clone();
    changed.at<cv::Vec3b>(7, 5)[1] ^= 1;
    ASSERT_TRUE(cv::imwrite("changed.png", changed));
}

struct FailureCase {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string message;  // part of standard error
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class ToolFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { prepareInputs(); }
};

TEST_P(ToolFailure, ExitsWithItsStatusAndSaysWhy) {
    const FailureCase& c = GetParam();
    const ToolResult result = runTool(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    if (c.status == 2) {  // a usage error adds a pointer to --help
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    }
    EXPECT_EQ(result.out, "");
}

const FailureCase kFailures[] = {
    {"NoCommand", {}, 1, "A subcommand is required"},
    {"UnknownCommand", {"squash", "x"}, 1, "no command named squash"},
    {"EncodeOnePath", {"encode", "coffee_201x133.png"}, 1, "encode takes IN OUT"},
    {"EncodeSuffixNamesNoCodec", {"encode", "coffee_201x133.png", "out.bin"}, 1,
     "OUT must end in .qrvl, .prvl or .brvl"},
    {"EncodeUnknownCodec", {"encode", "--codec", "z", "coffee_201x133.png", "out.zrvl"}, 1,
     "--codec"},
    {"EncodeGrayAndColor", {"encode", "--gray", "--color", "coffee_201x133.png", "o.qrvl"}, 1,
     "excludes"},
    {"EncodeThreadsNotANumber", {"encode", "--threads", "many", "coffee_201x133.png", "o.qrvl"},
     1, "--threads"},
    {"EncodeSuffixOfAnotherCodec", {"encode", "--codec", "q", "coffee_201x133.png", "o.prvl"}, 2,
     "The file suffix does not name the configured codec. (QOI containers end in .qrvl)"},
    {"EncodeMissingImage", {"encode", "missing.png", "o.qrvl"}, 2,
     "corval: missing.png: no such file\n"},
    {"EncodeFourChannels", {"encode", "rgba.png", "o.qrvl"}, 2,
     "rgba.png: has 4 channels; only 1 or 3 are stored"},
    {"EncodeSixteenBits", {"encode", "deep.png", "o.qrvl"}, 2,
     "deep.png: has 16 bits per channel; only 8 are stored"},
    {"EncodeImageOpenCvThrowsOn", {"encode", "huge.ppm", "o.qrvl"}, 2, "encode huge.ppm: OpenCV"},
    {"EncodeIntoMissingFolder", {"encode", "coffee_201x133.png", "no/such/dir/o.qrvl"}, 2,
     "The file does not exist or cannot be opened."},
    {"BatchNameClash", {"encode", "coffee_201x133.png", "./coffee_201x133.png", "-o", "out"}, 1,
     "would both be written to"},
    {"EncodeOntoItself", {"encode", "image-named.qrvl", "./image-named.qrvl"}, 1,
     "IN and OUT are one file; encoding would overwrite the image"},
    {"BatchOntoAnInput", {"encode", "image-named.qrvl", "-o", "."}, 1,
     "image-named.qrvl would be overwritten by its own container"},
    {"DecodeOntoItself", {"decode", "container.png", "./container.png"}, 1,
     "IN and OUT are one file; decoding would overwrite the container"},
    {"DecodeMissing", {"decode", "missing.qrvl", "o.png"}, 2,
     "decode missing.qrvl: The file does not exist or cannot be opened."},
    {"DecodeEmpty", {"decode", "empty.qrvl", "o.png"}, 2,
     "decode empty.qrvl: The file is empty or could not be read in full."},
    {"DecodeNoImageWriter", {"decode", "coffee.qrvl", "o.qrvl"}, 1,
     "o.qrvl: OpenCV writes no image format with this suffix"},
    {"DecodeNotAContainer", {"decode", "coffee_201x133.png", "o.png"}, 2,
     "The container is damaged or could not be decoded."},
    {"InfoMissing", {"info", "missing.qrvl"}, 2, "info missing.qrvl: The file does not exist"},
    {"InfoNotAContainer", {"info", "coffee_201x133.png"}, 2,
     "coffee_201x133.png: not a container: it does not begin with the bytes c?rvl"},
    {"VerifyMissing", {"verify", "missing.qrvl"}, 2, "verify missing.qrvl: The file does not"},
    {"VerifyOtherGeometry", {"verify", "coffee.qrvl", "rgba.png", "--gray"}, 2,
     "coffee.qrvl differs from rgba.png: 201 x 133 x 3 against 201 x 133 x 1"},
    {"VerifyOnePixelChanged", {"verify", "coffee.qrvl", "changed.png"}, 2,
     "coffee.qrvl differs from changed.png in 1 of 26,733 pixels, first at x 5, y 7"},
    {"VerifyUnreadableOriginal", {"verify", "coffee.qrvl", "deep.png"}, 2,
     "deep.png: has 16 bits per channel"},
    {"BenchThreadsZero", {"bench", "--threads", "1,0", "coffee_201x133.png"}, 1,
     "--threads takes thread counts of at least 1"},
    {"BenchRunsZero", {"bench", "--runs", "0", "coffee_201x133.png"}, 1, "--runs"},
    {"BenchPlotSuffix", {"bench", "--plot", "plot.txt", "coffee_201x133.png"}, 1,
     "plot.txt: OpenCV writes no image format with this suffix"},
    {"BenchNameClash", {"bench", "--out", "o", "coffee_201x133.png", "./coffee_201x133.png"}, 1,
     "images need distinct names"},
};

INSTANTIATE_TEST_SUITE_P(Commands, ToolFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.name; });

// A damaged container is named as such in one line, never a crash.
struct DamageCase {
    std::string name;
    std::function<void(std::string&)> damage;
    std::string reason;
    // The library reads a few containers that it never writes; info still
    // points the damage out.
    bool libraryDecodes = false;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }

std::int32_t getInt32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<std::int32_t>(value);
}

void putInt32(std::string& bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFFu);
}

class ToolDamagedContainer : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        const std::string image = copyTestImage("coffee_201x133.png");
        ASSERT_EQ(runTool({"encode", "--threads", "2", image, "coffee.qrvl"}).status, 0);
        std::string bytes = readFile("coffee.qrvl");
        GetParam().damage(bytes);
        writeFile("damaged.qrvl", bytes);
    }
};

TEST_P(ToolDamagedContainer, InfoGivesOneLineReason) {
    const ToolResult info = runTool({"info", "damaged.qrvl"});
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.err.rfind("corval: damaged.qrvl: " + GetParam().reason, 0), 0u) << info.err;
    EXPECT_EQ(info.err.find('\n'), info.err.size() - 1) << info.err;
    EXPECT_EQ(info.out, "");
}

TEST_P(ToolDamagedContainer, VerifyGivesItsVerdictWithoutCrashing) {
    const ToolResult verify = runTool({"verify", "damaged.qrvl", "coffee_201x133.png"});
    if (GetParam().libraryDecodes) {
        EXPECT_EQ(verify.status, 0) << verify.err;
        return;
    }
    EXPECT_EQ(verify.status, 2) << verify.err;
    EXPECT_EQ(verify.err, "corval: verify damaged.qrvl: "
                          "The container is damaged or could not be decoded.\n");
}

const DamageCase kDamages[] = {
    {"LastByteCut", [](std::string& b) { b.pop_back(); },
     "damaged container: its header does not fit its"},
    {"CutInsideHeader", [](std::string& b) { b.resize(12); },
     "damaged container: its header does not fit its 12 bytes "
     "(truncated, or shard sizes or start rows out of range)"},
    {"FirstShardStartsLate", [](std::string& b) { putInt32(b, 21 + 8 * getInt32(b, 17), 5); },
     "damaged container: its header does not fit its"},
    {"NoShards", [](std::string& b) { putInt32(b, 17, 0); },
     "damaged container: its shard count is not between 1 and 1000"},
    {"TooManyShards", [](std::string& b) { putInt32(b, 17, 1001); },
     "damaged container: its shard count is not between 1 and 1000"},
    {"ZeroWidth", [](std::string& b) { putInt32(b, 5, 0); },
     "damaged container: impossible image of 0 x 133 x 3"},
    {"UnknownCodec", [](std::string& b) { b[1] = 'z'; }, "names no known codec (byte 1 is 'z')"},
    {"BytesAfterTheLastShard", [](std::string& b) { b += "tail"; },
     "damaged container: 4 bytes follow the last shard", true},
    {"WrongMagic", [](std::string& b) { b[0] = 'C'; },
     "not a container: it does not begin with the bytes c?rvl", true},
};

INSTANTIATE_TEST_SUITE_P(Damages, ToolDamagedContainer, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace corval::test
