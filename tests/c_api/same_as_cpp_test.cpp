// The C functions are the C++ calls: the same containers, images, codes and
// log lines, for successes and failures alike.
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "CorvalPreprocessor.h"
#include "c_api/CApiTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "support/FileTestSupport.h"

namespace {

using namespace corval::test;
namespace fs = std::filesystem;

using Shape = std::tuple<std::int32_t, int, bool>;  // codec, channels, region of a larger image

// Each parameter is a codec, a channel count and a whole-or-region flag, and one test body serves
// them all. A test calls the C++ side first, keeps its result and log lines as the expected
// values, then makes the C call on the same input.
class SameAsCpp : public ::testing::TestWithParam<Shape> {
protected:
    std::int32_t codec() const { return std::get<0>(GetParam()); }
    // The region case gives the codecs a Mat whose rows need not lie end to end in memory, so code
    // that treats the pixels as one run of bytes would produce a different container.
    cv::Mat image() const {
        const cv::Mat pixels = syntheticImage(61, 47, std::get<1>(GetParam()));
        return std::get<2>(GetParam()) ? regionOf(pixels) : pixels;
    }
};

TEST_P(SameAsCpp, EncodeGivesTheSameContainerAndLines) {
    const cv::Mat pixels = image();
    const corval_image descriptor = descriptorOf(pixels);
    CorvalBytes expected;
    // ASSERT_EQ needs a function that returns void, which this lambda is. A failure there leaves
    // the lambda alone, so the comparisons further down still run; that is why the outputs start
    // as null and zero.
    const auto cpp_lines = linesOf([&] {
        ASSERT_EQ(CorvalCodecs({codec(), 2}).encode(pixels, expected), CorvalCodecs::Ok);
    });
    void* data = nullptr;
    std::uint64_t size = 0;
    const auto c_lines = linesOf([&] {
        ASSERT_EQ(corval_encode(paramsOf(codec(), 2), &descriptor, &data, &size), CORVAL_OK);
    });
    EXPECT_EQ(takeBytes(data, size), bytesOf(expected));
    EXPECT_EQ(c_lines, cpp_lines);
}

TEST_P(SameAsCpp, BothDecodesGiveTheSameImageAndLines) {
    CorvalBytes container;
    // This encode stays outside linesOf because the test compares the lines of the decodes.
    ASSERT_EQ(CorvalCodecs({codec(), 2}).encode(image(), container), CorvalCodecs::Ok);
    cv::Mat expected;
    const auto cpp_lines = linesOf([&] {
        // The params name 'p' whichever codec wrote the container. For a container of another
        // codec, Ok with the right pixels is possible only if the decode goes by the container and
        // not by the params.
        ASSERT_EQ(CorvalCodecs({'p', 3}).decode(expected, container), CorvalCodecs::Ok);
    });
    corval_image handed{};
    const auto c_lines = linesOf([&] {
        ASSERT_EQ(corval_decode(paramsOf('p', 3), container.data.get(), container.size, &handed), CORVAL_OK);
    });
    EXPECT_EQ(c_lines, cpp_lines);
    EXPECT_TRUE(sameImage(takeImage(handed), expected));

    // The caller supplies the memory here, so its size and type must be known beforehand; they
    // come from the C++ decode above. The target is a region, so the rows have to be written by
    // the target's own row step. It starts as zeros, so a row left unwritten shows up wherever the
    // expected pixels are not zero.
    cv::Mat target = regionOf(cv::Mat::zeros(expected.size(), expected.type()));
    // The descriptor is const, but the pixels it points to are not: the decode writes through it
    // into target, which is what gets compared below.
    const corval_image into = descriptorOf(target);
    const auto into_lines = linesOf([&] {
        ASSERT_EQ(corval_decode_into(paramsOf('p', 3), container.data.get(), container.size, &into), CORVAL_OK);
    });
    // Decoding into the caller's memory must log just what the ordinary decode logs, so both are
    // held against the same C++ lines.
    EXPECT_EQ(into_lines, cpp_lines);
    EXPECT_TRUE(sameImage(target, expected));
}

TEST_P(SameAsCpp, BothBandReadsGiveTheSameRowsAndLines) {
    CorvalBytes container;
    ASSERT_EQ(CorvalCodecs({codec(), 4}).encode(image(), container), CorvalCodecs::Ok);
    cv::Mat expected;
    const auto cpp_lines = linesOf([&] {
        ASSERT_EQ(CorvalCodecs({'p', 3}).decodeRows(expected, container, 10, 30), CorvalCodecs::Ok);
    });
    corval_image handed{};
    const auto c_lines = linesOf([&] {
        ASSERT_EQ(corval_decode_rows(paramsOf('p', 3), container.data.get(), container.size, 10, 30, &handed),
                  CORVAL_OK);
    });
    EXPECT_EQ(c_lines, cpp_lines);
    EXPECT_TRUE(sameImage(takeImage(handed), expected));

    // The target has the size of the band, not of the whole image, since expected holds only the
    // rows that decodeRows returned.
    cv::Mat target = regionOf(cv::Mat::zeros(expected.size(), expected.type()));
    const corval_image into = descriptorOf(target);
    const auto into_lines = linesOf([&] {
        ASSERT_EQ(corval_decode_rows_into(paramsOf('p', 3), container.data.get(), container.size, 10, 30, &into),
                  CORVAL_OK);
    });
    EXPECT_EQ(into_lines, cpp_lines);
    EXPECT_TRUE(sameImage(target, expected));
}

// Every codec runs with one and three channels, each as a whole image and as a region, which makes
// four cases per codec for each test above.
INSTANTIATE_TEST_SUITE_P(Codecs, SameAsCpp,
                         ::testing::Combine(::testing::ValuesIn(kEngineCodecs), ::testing::Values(1, 3),
                                            ::testing::Bool()));

// The C functions keep one facade per thread: each call must still run with
// its own parameters, -1 threads read at the call as a new object reads it.
TEST(SameParameters, HoldForEveryCallInTurn) {
    const cv::Mat pixels = syntheticImage(40, 90, 3);
    const corval_image descriptor = descriptorOf(pixels);
    // omp_set_num_threads stays in force after the test ends, so the starting value is kept here
    // and put back after the loop. Without that, later tests in the same process would run with
    // the 3 threads of the last turn.
    const int max_threads = omp_get_max_threads();
    struct Turn {
        std::int32_t codec, threads;
        int omp_threads;
    };
    // The order matters, as each turn is meant to differ from the one before. Turns one to two
    // change the threads alone, two to three the codec alone. Turns four to five keep {'q', -1}
    // and lower OpenMP's setting from 4 to 3, so a facade that had stored 4 for -1 would be found
    // out. Turn six asks for 3 outright, where -1 has just been read under the same setting.
    for (const Turn& turn : {Turn{'q', 1, 4}, Turn{'q', 2, 4}, Turn{'p', 2, 4}, Turn{'q', -1, 4}, Turn{'q', -1, 3},
                             Turn{'q', 3, 3}}) {
        omp_set_num_threads(turn.omp_threads);
        CorvalBytes expected;
        // The C++ object is built anew in each turn and carries nothing over, which makes it the
        // measure for the facade that the C call reuses.
        const auto cpp_lines = linesOf([&] { CorvalCodecs({turn.codec, turn.threads}).encode(pixels, expected); });
        void* data = nullptr;
        std::uint64_t size = 0;
        const auto c_lines = linesOf([&] { corval_encode(paramsOf(turn.codec, turn.threads), &descriptor, &data, &size); });
        // The codec is an integer, so a failure message shows 'q' as 113.
        EXPECT_EQ(c_lines, cpp_lines) << turn.codec << " " << turn.threads << " " << turn.omp_threads;
        EXPECT_EQ(takeBytes(data, size), bytesOf(expected));
    }
    omp_set_num_threads(max_threads);
}

// One operation, called through both interfaces on the same arguments.
struct PairedCall {
    // This becomes the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores, as gtest requires.
    const char* name;
    std::function<corval_result()> c_call;
    std::function<std::int32_t()> cpp_call;
};

// Made on first use, inside the test's own folder, since encode logs.
const cv::Mat& anImage() {
    static const cv::Mat image = syntheticImage(16, 9, 3);
    return image;
}
const cv::Mat& fourChannels() {
    static const cv::Mat image = syntheticImage(16, 9, 4);
    return image;
}
const CorvalBytes& aContainer() {
    static const CorvalBytes bytes = [] {
        CorvalBytes encoded;
        CorvalCodecs({'q', 2}).encode(anImage(), encoded);
        return encoded;
    }();
    return bytes;
}
// The container with a codec letter that names no codec.
CorvalBytes unknownCodec() {
    // aContainer is shared by all the cases, so the letter is changed in a copy; writing to the
    // original would spoil every later use of it.
    CorvalBytes bytes = ownedCopy(bytesOf(aContainer()));
    bytes.data.get()[1] = 'z';
    return bytes;
}

corval_result cEncode(std::int32_t codec, const cv::Mat& image) {
    const corval_image descriptor = descriptorOf(image);
    void* data = nullptr;
    std::uint64_t size = 0;
    const corval_result code = corval_encode(paramsOf(codec, 2), &descriptor, &data, &size);
    // The buffer belongs to the caller and is given back whatever the code was. Since data starts
    // as null, a failed call that leaves it alone passes null here and not a stray pointer.
    corval_free(data);
    return code;
}

std::int32_t cppEncode(std::int32_t codec, const cv::Mat& image) {
    CorvalBytes bytes;
    return CorvalCodecs({codec, 2}).encode(image, bytes);
}

corval_result cDecode(const CorvalBytes& container) {
    corval_image handed{};
    const corval_result code = corval_decode(paramsOf('q', 2), container.data.get(), container.size, &handed);
    corval_free(handed.data);
    return code;
}

std::int32_t cppDecode(const CorvalBytes& container) {
    cv::Mat image;
    return CorvalCodecs({'q', 2}).decode(image, container);
}

corval_result cLoad(const char* path) {
    void* data = nullptr;
    std::uint64_t size = 0;
    const corval_result code = corval_load(path, &data, &size);
    corval_free(data);
    return code;
}

std::int32_t cppLoad(const char* path) {
    CorvalBytes bytes;
    return CorvalCodecs({'q', 2}).load(path, bytes);
}

// Returns the first code that is not OK, so a refused write ends the call before any read. OK
// therefore means that the file was written, read back and held the same pixels.
corval_result cWriteThenRead(std::int32_t codec, const char* path) {
    const corval_image descriptor = descriptorOf(anImage());
    const corval_result written = corval_write(paramsOf(codec, 2), path, &descriptor);
    if (written != CORVAL_OK)
        return written;
    corval_image handed{};
    const corval_result code = corval_read(paramsOf(codec, 2), path, &handed);
    // The code is tested first so that takeImage is reached only when the read has handed over an
    // image.
    if (code == CORVAL_OK && !sameImage(takeImage(handed), anImage()))
        return 1;  // no code of the library's
    return code;
}

// Follows the same steps and returns 1 for the same reason as the C side, so that the two results
// can be compared directly.
std::int32_t cppWriteThenRead(std::int32_t codec, const char* path) {
    CorvalCodecs codecs({codec, 2});
    const std::int32_t written = codecs.write(path, anImage());
    if (written != CorvalCodecs::Ok)
        return written;
    cv::Mat image;
    const std::int32_t code = codecs.read(path, image);
    return code == CorvalCodecs::Ok && !sameImage(image, anImage()) ? 1 : code;
}

// The image inside a border of 7s; the border must come through a clamp.
cv::Mat framed(const cv::Mat& image) {
    // An empty image has no pixels to frame. Returned as it is, it reaches the clamp still empty,
    // where a border would have turned it into an image of 4 rows and 5 columns.
    if (image.empty())
        return image;
    // The border is 3 columns left, 2 right, and 2 rows above and below: 10 columns by 6 rows
    // become 15 by 10. Its value 7 lies under every lower bound in kBounds, so a clamp that strays
    // into the border raises it and is noticed.
    cv::Mat larger(image.rows + 4, image.cols + 5, image.type(), cv::Scalar::all(7));
    // The rectangle is a view of larger with the image's size and type, so copyTo fills it in
    // place and does not allocate a new Mat.
    image.copyTo(larger(cv::Rect(3, 2, image.cols, image.rows)));
    return larger;
}

// Undoes framed: taking off the same 5 columns and 4 rows gives a view of the image part that
// shares larger's memory. The offsets and sums here must change together with those in framed.
cv::Mat inner(const cv::Mat& larger) {
    return larger.empty() ? larger : larger(cv::Rect(3, 2, larger.cols - 5, larger.rows - 4));
}

// All eight values differ, so a bound passed for the wrong channel, or a minimum swapped with a
// maximum, can show in the pixels.
const CorvalPreprocessor::MinMaxPixel kBounds{10, 200, 20, 210, 30, 220, 40, 230};

// The C side runs second and gives 1 when its pixels differ from the C++ side's.
cv::Mat clamped_by_cpp;

// The result is always 0, so the C clamp has to return 0 as well in each clamp case, the empty and
// the four-channel image included.
std::int32_t cppClamp(const cv::Mat& source) {
    clamped_by_cpp = framed(source);
    // The region is a view, so pixels clamped through it change clamped_by_cpp, which keeps the
    // whole frame for cClamp to compare with.
    cv::Mat region = inner(clamped_by_cpp);
    CorvalPreprocessor::Params params;
    params.minMaxPixel = kBounds;
    CorvalPreprocessor(params).process(region);
    return 0;
}

corval_result cClamp(const cv::Mat& source) {
    const cv::Mat larger = framed(source);
    // The Mat that inner returns is gone after this statement, but larger still owns the pixels
    // the descriptor points to and must live until the call is over. As framed made a copy, the
    // shared source image is not clamped.
    const corval_image descriptor = descriptorOf(inner(larger));
    const corval_result code = corval_clamp(corval_bounds{kBounds.minRed, kBounds.maxRed, kBounds.minGreen,
                                                          kBounds.maxGreen, kBounds.minBlue, kBounds.maxBlue,
                                                          kBounds.minGray, kBounds.maxGray},
                                            &descriptor);
    // The whole frame is compared and not just the region, so a write outside the region gives 1
    // too.
    return sameImage(larger, clamped_by_cpp) ? code : 1;
}

// gtest finds this overload through the type's namespace and prints the name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const PairedCall& call, std::ostream* out) { *out << call.name; }

class SameOutcome : public ::testing::TestWithParam<PairedCall> {
protected:
    // Runs twice per case, before the test and again between its two calls, so it has to work from
    // any earlier state: it deletes the folder with whatever a call left there and builds it anew.
    void SetUp() override {
        fs::remove_all("files");
        fs::create_directories("files");
        writeFile("files/empty.qrvl", "");
        // Calling aContainer here makes its one encode happen before any lines are gathered. Made
        // first inside a paired call, the encode's lines would appear on the C++ side alone, as
        // that call runs first.
        const std::vector<char> container = bytesOf(aContainer());
        writeFile("files/container.qrvl", std::string(container.begin(), container.end()));
    }
};

// The C++ call must come first, because cClamp compares its frame with the one cppClamp has just
// left in clamped_by_cpp.
TEST_P(SameOutcome, CodesAndLinesAreTheCppOnes) {
    std::int32_t cpp_code = 0;
    const auto cpp_lines = linesOf([&] { cpp_code = GetParam().cpp_call(); });
    SetUp();  // the C call finds the files as the C++ call did
    corval_result c_code = 0;
    const auto c_lines = linesOf([&] { c_code = GetParam().c_call(); });
    EXPECT_EQ(c_code, cpp_code);
    EXPECT_EQ(c_lines, cpp_lines);
}

// Inputs are built inside the lambdas, so making this table neither encodes an image nor touches a
// file; that happens when a case runs.
INSTANTIATE_TEST_SUITE_P(
    Table, SameOutcome,
    ::testing::Values(
        PairedCall{"EncodeUnknownCodec", [] { return cEncode('z', anImage()); }, [] { return cppEncode('z', anImage()); }},
        PairedCall{"EncodeEmptyImage", [] { return cEncode('q', cv::Mat()); }, [] { return cppEncode('q', cv::Mat()); }},
        PairedCall{"EncodeFourChannels", [] { return cEncode('q', fourChannels()); },
                   [] { return cppEncode('q', fourChannels()); }},
        PairedCall{"DecodeNoContainer", [] { return cDecode(ownedCopy({'n', 'o', 'p', 'e'})); },
                   [] { return cppDecode(ownedCopy({'n', 'o', 'p', 'e'})); }},
        PairedCall{"DecodeNullBytes", [] { return cDecode(CorvalBytes{nullptr, 100}); },
                   [] { return cppDecode(CorvalBytes{nullptr, 100}); }},
        PairedCall{"DecodeUnknownCodec", [] { return cDecode(unknownCodec()); }, [] { return cppDecode(unknownCodec()); }},
        PairedCall{"LoadMissingFile", [] { return cLoad("files/missing.qrvl"); }, [] { return cppLoad("files/missing.qrvl"); }},
        PairedCall{"LoadNullPath", [] { return cLoad(nullptr); }, [] { return cppLoad(nullptr); }},
        PairedCall{"LoadEmptyFile", [] { return cLoad("files/empty.qrvl"); }, [] { return cppLoad("files/empty.qrvl"); }},
        PairedCall{"LoadAContainer", [] { return cLoad("files/container.qrvl"); }, [] { return cppLoad("files/container.qrvl"); }},
        PairedCall{"SaveNoBytes", [] { return corval_save("files/a.qrvl", "x", 0); },
                   [] { return CorvalCodecs({'q', 2}).save("files/a.qrvl", CorvalBytes{}); }},
        PairedCall{"SaveNullBytesWithASize", [] { return corval_save("files/a.qrvl", nullptr, 5); },
                   [] { return CorvalCodecs({'q', 2}).save("files/a.qrvl", CorvalBytes{nullptr, 5}); }},
        PairedCall{"SaveNullPath", [] { return corval_save(nullptr, "x", 1); },
                   [] { return CorvalCodecs({'q', 2}).save(nullptr, ownedCopy({'x'})); }},
        PairedCall{"SaveIntoMissingFolder", [] { return corval_save("files/no/a.qrvl", "x", 1); },
                   [] { return CorvalCodecs({'q', 2}).save("files/no/a.qrvl", ownedCopy({'x'})); }},
        PairedCall{"WriteThenReadEveryCodec",
                   [] {
                       // Three round trips are folded into one number by adding their codes. If
                       // the pixels of one codec came back changed on this side alone, its 1 would
                       // make the sum differ from the C++ one. Each codec letter goes with its own
                       // file suffix; the mismatch case below breaks that pairing.
                       return cWriteThenRead('q', "files/a.qrvl") + cWriteThenRead('p', "files/a.prvl") +
                              cWriteThenRead('b', "files/a.brvl");
                   },
                   [] {
                       return cppWriteThenRead('q', "files/a.qrvl") + cppWriteThenRead('p', "files/a.prvl") +
                              cppWriteThenRead('b', "files/a.brvl");
                   }},
        PairedCall{"WriteSuffixMismatch", [] { return cWriteThenRead('q', "files/a.prvl"); },
                   [] { return cppWriteThenRead('q', "files/a.prvl"); }},
        PairedCall{"WriteNoCodecNoSuffix", [] { return cWriteThenRead('x', "files/a.txt"); },
                   [] { return cppWriteThenRead('x', "files/a.txt"); }},
        PairedCall{"ReadMissingFile",
                   [] {
                       corval_image handed{};
                       return corval_read(paramsOf('q', 2), "files/missing.qrvl", &handed);
                   },
                   [] {
                       cv::Mat image;
                       return static_cast<std::int32_t>(CorvalCodecs({'q', 2}).read("files/missing.qrvl", image));
                   }},
        PairedCall{"ClampThreeChannels", [] { return cClamp(anImage()); }, [] { return cppClamp(anImage()); }},
        PairedCall{"ClampGray", [] { return cClamp(syntheticImage(9, 7, 1)); },
                   [] { return cppClamp(syntheticImage(9, 7, 1)); }},
        PairedCall{"ClampEmpty", [] { return cClamp(cv::Mat()); }, [] { return cppClamp(cv::Mat()); }},
        PairedCall{"ClampFourChannels", [] { return cClamp(fourChannels()); }, [] { return cppClamp(fourChannels()); }}),
    [](const ::testing::TestParamInfo<PairedCall>& info) { return std::string(info.param.name); });

} // namespace
