#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "EngineTestSupport.h"
#include "codecs/BmpCodec.h"
#include "codecs/CodecRegistry.h"
#include "codecs/PngCodec.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::letterName;
using corval::test::ownedCopy;
using corval::test::sameImage;
using corval::test::syntheticImage;

TEST(CodecRegistry, MakesTheFileCodecsForTheirLettersAndSuffixes) {
    EXPECT_NE(dynamic_cast<PngCodec*>(createCodec('p').get()), nullptr);
    EXPECT_NE(dynamic_cast<BmpCodec*>(createCodec('b').get()), nullptr);
    EXPECT_NE(dynamic_cast<PngCodec*>(createCodecForPath("img.prvl").get()), nullptr);
    EXPECT_NE(dynamic_cast<BmpCodec*>(createCodecForPath("dir.x/img.brvl").get()), nullptr);
    EXPECT_EQ(createCodecForPath("img.png"), nullptr);
    for (const std::int32_t letter : {std::int32_t{'P'}, std::int32_t{'B'}, 'b' + 256, 'p' - 256})
        EXPECT_EQ(createCodec(letter), nullptr) << letter;
    EXPECT_EQ(codecLetterForPath("prvl"), 'p');
    EXPECT_EQ(codecLetterForPath("abrvl"), 'b');
    EXPECT_EQ(codecLetterForPath("a.PRVL"), 'x');
    EXPECT_EQ(codecLetterForPath("a.brvl.bak"), 'x');
}

// Every lookup finds a row by each of its keys, and no two rows share one:
// a repeated letter, name or suffix would make one of the codecs unreachable.
TEST(CodecTable, EveryRowIsFoundByItsLetterNameAndSuffixAlone) {
    std::set<std::int32_t> letters;
    std::set<std::string_view> names;
    std::set<std::string_view> suffixes;
    for (const CodecEntry& entry : codecTable()) {
        EXPECT_TRUE(letters.insert(entry.letter).second) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_TRUE(suffixes.insert(entry.suffix).second) << entry.name;
        EXPECT_NE(entry.letter, kNoCodecLetter);
        EXPECT_EQ(codecByLetter(entry.letter), &entry);
        EXPECT_EQ(codecByName(entry.name), &entry);
        // Appended, as "literal" + string trips GCC 12's -Wrestrict in Release builds.
        EXPECT_EQ(codecForPath(std::string("dir/photo.").append(entry.suffix)), &entry);
        EXPECT_EQ(codecLetterForPath(std::string("a").append(entry.suffix).c_str()), entry.letter);
        EXPECT_TRUE(entry.create()) << entry.name;
    }
    EXPECT_EQ(codecByName("QOI"), nullptr);  // names are matched exactly
    EXPECT_EQ(codecByName(""), nullptr);
    EXPECT_EQ(codecByLetter(kNoCodecLetter), nullptr);
    EXPECT_EQ(codecForPath("photo.png"), nullptr);
    EXPECT_EQ(codecLetterForPath(nullptr), kNoCodecLetter);
}

// Every payload is an array of char of exactly its length that the caller
// releases with delete[] (ASan reports a mismatched release), for the bands
// that compress worst (noise) of every codec: one row, one column, odd
// widths, gray and colour. Each decodes back to its band.
TEST(EveryCodec, PayloadIsAnArrayReleasedWithArrayDelete) {
    const struct {
        int cols;
        int rows;
        int channels;
    } shapes[] = {{1, 1, 1}, {1, 1, 3}, {301, 1, 1}, {1, 301, 3}, {7, 13, 1}, {7, 13, 3}, {640, 48, 3}, {4000, 9, 1}};
    for (const CodecEntry& entry : codecTable()) {
        const CodecPointer codec = entry.create();
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(entry.name) + " " + std::to_string(shape.cols) + "x" + std::to_string(shape.rows) +
                         "x" + std::to_string(shape.channels));
            cv::Mat noise(shape.rows, shape.cols, CV_MAKETYPE(CV_8U, shape.channels));
            cv::randu(noise, 0, 256);
            CorvalBytes payload;
            ASSERT_TRUE(codec->encode(noise, payload));
            EXPECT_NE(std::get_deleter<std::default_delete<char[]>>(payload.data), nullptr);
            EXPECT_GE(payload.size, codec->leastPayloadSize(bandGeometryOf(noise)));
            cv::Mat decoded(noise.rows, noise.cols, noise.type());
            ASSERT_TRUE(codec->decode(decoded, payload));
            EXPECT_EQ(cv::norm(decoded, noise, cv::NORM_INF), 0);
        }
    }
}

class FileCodec : public ::testing::TestWithParam<std::int32_t> {
protected:
    const CodecPointer codec = createCodec(GetParam());
};

TEST_P(FileCodec, LimitIsTheLargestInt) {
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->maxSupportedSize(), 2147483647u);
}

TEST_P(FileCodec, PayloadIsAPlainImageFileThatRoundTripsInPlace) {
    const std::vector<unsigned char> signature =
        GetParam() == 'p' ? std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}
                          : std::vector<unsigned char>{'B', 'M'};
    for (const int channels : {1, 3}) {
        const cv::Mat band = syntheticImage(31, 7, channels);
        CorvalBytes payload;
        ASSERT_TRUE(codec->encode(band, payload));
        ASSERT_GE(payload.size, signature.size());
        EXPECT_EQ(std::memcmp(payload.data.get(), signature.data(), signature.size()), 0);

        // Decoded into a band of a larger image: the pixels land in its rows.
        cv::Mat image(20, 31, band.type(), cv::Scalar::all(9));
        cv::Mat target = image.rowRange(5, 12);
        ASSERT_TRUE(codec->decode(target, payload));
        EXPECT_EQ(target.data, image.ptr(5));
        EXPECT_TRUE(sameImage(image.rowRange(5, 12), band)) << channels;
        EXPECT_EQ(cv::countNonZero(image.rowRange(0, 5).reshape(1) != 9), 0);
        EXPECT_EQ(cv::countNonZero(image.rowRange(12, 20).reshape(1) != 9), 0);
    }
}

// The payload is the file cv::imencode makes of the band, to the byte, at
// every row padding and for bands whose rows are not back to back.
TEST_P(FileCodec, PayloadIsExactlyOpenCvsFile) {
    const char* const extension = GetParam() == 'p' ? ".png" : ".bmp";
    std::vector<cv::Mat> bands;
    for (const int channels : {1, 3}) {
        for (int cols = 1; cols <= 8; ++cols)
            for (const int rows : {1, 5})
                bands.push_back(syntheticImage(cols, rows, channels, static_cast<unsigned>(cols)));
        const cv::Mat big = syntheticImage(40, 30, channels);
        bands.push_back(big(cv::Rect(3, 4, 17, 9)));
    }
    for (const cv::Mat& band : bands) {
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(extension, band, expected));
        CorvalBytes payload;
        ASSERT_TRUE(codec->encode(band, payload));
        EXPECT_EQ(bytesOf<uchar>(payload), expected) << band.size() << " x " << band.channels();
    }
}

TEST_P(FileCodec, RegionOfALargerImageEncodesLikeItsCopy) {
    const cv::Mat big = syntheticImage(40, 30, 3);
    const cv::Mat region(big, cv::Rect(3, 4, 17, 9));
    ASSERT_FALSE(region.isContinuous());
    CorvalBytes fromRegion, fromCopy;
    ASSERT_TRUE(codec->encode(region, fromRegion));
    ASSERT_TRUE(codec->encode(region.clone(), fromCopy));
    EXPECT_EQ(bytesOf(fromRegion), bytesOf(fromCopy));
}

// A payload that does not fill the band exactly is a failure, and the larger
// image around the band is never written.
TEST_P(FileCodec, PayloadOfAnotherGeometryFails) {
    CorvalBytes payload;
    ASSERT_TRUE(codec->encode(syntheticImage(31, 9, 3), payload));
    for (const cv::Size band : {cv::Size(31, 7), cv::Size(30, 9), cv::Size(31, 10)}) {
        cv::Mat image(12, band.width, CV_8UC3, cv::Scalar::all(9));
        cv::Mat target = image.rowRange(0, band.height);
        EXPECT_FALSE(codec->decode(target, payload)) << band;
        EXPECT_EQ(cv::countNonZero(image.reshape(1) != 9), 0) << band;
    }
}

TEST_P(FileCodec, GrayAndColourConvertByTheTarget) {
    CorvalBytes colour;
    ASSERT_TRUE(codec->encode(syntheticImage(8, 4, 3), colour));
    cv::Mat gray(4, 8, CV_8UC1);
    EXPECT_TRUE(codec->decode(gray, colour));
    EXPECT_EQ(gray.type(), CV_8UC1);
}

TEST_P(FileCodec, UnreadablePayloadsFailWithTheTargetKept) {
    CorvalBytes good;
    ASSERT_TRUE(codec->encode(syntheticImage(16, 16, 3), good));
    std::vector<char> truncated = bytesOf(good);
    truncated.resize(truncated.size() / 2);
    const std::vector<std::vector<char>> payloads = {{}, {'B', 'M'}, std::vector<char>(64, '\x55'),
                                                     truncated};
    for (const auto& bytes : payloads) {
        cv::Mat target(16, 16, CV_8UC3);
        const CorvalBytes payload = ownedCopy(bytes);
        EXPECT_FALSE(codec->decode(target, payload)) << bytes.size() << " bytes";
    }
    CorvalBytes none;
    cv::Mat target(16, 16, CV_8UC3);
    EXPECT_FALSE(codec->decode(target, none));
}

// Only the codec's own format reaches OpenCV, which would otherwise try every
// reader it has on whatever bytes a container holds.
TEST(FileCodecs, RefuseEachOthersPayloads) {
    const cv::Mat band = syntheticImage(8, 4, 3);
    CorvalBytes png, bmp;
    ASSERT_TRUE(PngCodec().encode(band, png));
    ASSERT_TRUE(BmpCodec().encode(band, bmp));
    cv::Mat target(4, 8, CV_8UC3);
    EXPECT_FALSE(PngCodec().decode(target, bmp));
    EXPECT_FALSE(BmpCodec().decode(target, png));
}

TEST_P(FileCodec, RefusesTargetsOfOtherChannelCounts) {
    CorvalBytes payload;
    ASSERT_TRUE(codec->encode(syntheticImage(8, 4, 3), payload));
    for (const int type : {CV_8UC2, CV_8UC4}) {
        cv::Mat target(4, 8, type);
        EXPECT_FALSE(codec->decode(target, payload)) << type;
    }
}

// Only 8-bit one- and three-channel shards come back from a container, so
// the codec refuses the rest instead of writing a container that cannot.
TEST_P(FileCodec, RefusesImagesTheContainerCannotRestore) {
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    for (const int type : {CV_8UC4, CV_8UC2, CV_16UC1, CV_16UC3, CV_32FC1}) {
        CorvalBytes output = before;
        EXPECT_FALSE(codec->encode(cv::Mat(4, 4, type, cv::Scalar::all(1)), output)) << type;
        EXPECT_EQ(output.data, before.data);
        EXPECT_EQ(output.size, 3u);
    }
}

// OpenCV reads back no image wider or higher than 2^20 pixels: such a shard
// must fail to encode rather than become a payload that never decodes.
TEST_P(FileCodec, RefusesShardsOpenCvWouldNotReadBack) {
    const int wide = 1'000'000;  // libpng's own writer stops here
    CorvalBytes payload;
    const cv::Mat wide_strip(1, wide, CV_8UC1, cv::Scalar(5));
    ASSERT_TRUE(codec->encode(wide_strip, payload));
    cv::Mat target(1, wide, CV_8UC1);
    EXPECT_TRUE(codec->decode(target, payload));
    EXPECT_TRUE(sameImage(target, wide_strip));

    const int too_far = (1 << 20) + 1;
    CorvalBytes refused;
    EXPECT_FALSE(codec->encode(cv::Mat(1, too_far, CV_8UC1, cv::Scalar(5)), refused));
    EXPECT_FALSE(codec->encode(cv::Mat(too_far, 1, CV_8UC1, cv::Scalar(5)), refused));
    EXPECT_EQ(refused.size, 0u);
}

TEST_P(FileCodec, OneObjectServesManyThreadsAtOnce) {
    std::vector<cv::Mat> bands;
    std::vector<CorvalBytes> sequential(6), parallel(6);
    for (int i = 0; i < 6; ++i) {
        bands.push_back(syntheticImage(64, 32, i % 2 ? 3 : 1, i));
        ASSERT_TRUE(codec->encode(bands[i], sequential[i]));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] { codec->encode(bands[i], parallel[i]); });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bytesOf(parallel[i]), bytesOf(sequential[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Codecs, FileCodec, ::testing::Values(std::int32_t{'p'}, std::int32_t{'b'}),
                         [](const auto& info) { return letterName(info.param); });

} // namespace
