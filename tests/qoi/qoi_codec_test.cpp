/*
 * Tests the QOI codec on its own, with the decoder of qoi.h as an independent reference. A payload
 * is a QOI stream followed by a trailer with the columns, rows and OpenCV type of the image.
 * Encoding is checked by decoding the stream part with the reference, round trips go through
 * encoded() and restored(), and the decoding tests compare data pointers to tell whether the
 * target's own storage was used. The refusal tests feed unsuitable images and damaged payloads and
 * check the printed lines and what is left untouched.
 */
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#define QOI_IMPLEMENTATION
#include <qoi.h>

#include "QoiTestSupport.h"
#include "codecs/CodecRegistry.h"
#include "codecs/QoiCodec.h"

using namespace corval;

namespace {

using corval::test::bytesOf;
using corval::test::CoutCapture;
using corval::test::noiseImage;
using corval::test::ownedCopy;
using corval::test::rampImage;
using corval::test::sameImage;

using Bytes = std::vector<unsigned char>;

// Three 32-bit integers, least significant byte first. They follow the stream's end marker, so a
// plain QOI decoder must be given the payload's size less these bytes.
constexpr std::size_t kTrailer = 12;

// What the reference decoder makes of the QOI part of a payload.
struct ReferenceImage {
    qoi_desc desc{};
    Bytes pixels;
};

// Gives nullopt if the reference decoder rejects the stream. The payload must be longer than the
// trailer, because the subtraction is unsigned. The last argument 0 keeps the channel count named
// in the stream's header.
std::optional<ReferenceImage> referenceDecode(const CorvalBytes& payload) {
    ReferenceImage image;
    void* pixels = qoi_decode(payload.data.get(), static_cast<int>(payload.size - kTrailer), &image.desc, 0);
    if (pixels == nullptr)
        return std::nullopt;
    const auto* first = static_cast<const unsigned char*>(pixels);
    // The first factor is widened so that the product is computed as size_t and not in the 32 bits
    // of the header's fields.
    image.pixels.assign(first, first + std::size_t{image.desc.width} * image.desc.height * image.desc.channels);
    // qoi_decode allocates its result with malloc, so it is copied into the vector and then freed
    // here.
    std::free(pixels);
    return image;
}

Bytes imageBytes(const cv::Mat& image) {
    // The rows of a region have gaps between them; clone() packs them, so that one pointer range
    // covers all pixels.
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    return {packed.data, packed.data + packed.total() * packed.elemSize()};
}

// A failed encode is recorded but does not stop the test, so the caller may then get an empty
// payload.
CorvalBytes encoded(const cv::Mat& image) {
    CorvalBytes payload;
    EXPECT_TRUE(QoiCodec().encode(image, payload));
    return payload;
}

// A payload whose trailer field at offset (0 cols, 4 rows, 8 type) is replaced.
CorvalBytes withTrailerField(const CorvalBytes& payload, std::size_t offset, std::int32_t value) {
    // Works on a copy, since the payload passed in may share its block with other test cases.
    Bytes bytes = bytesOf<unsigned char>(payload);
    // The cast to unsigned makes the shifts well defined for negative values too: 1000 becomes E8
    // 03 00 00 and -1 becomes four FF bytes.
    for (std::size_t i = 0; i < 4; ++i)
        bytes[bytes.size() - kTrailer + offset + i] = static_cast<unsigned char>(std::uint32_t(value) >> (8 * i));
    return ownedCopy(bytes);
}

// The target starts empty, so the codec has to take the size and type from the payload and
// allocate the storage itself.
cv::Mat restored(const CorvalBytes& payload) {
    cv::Mat target;
    EXPECT_TRUE(QoiCodec().decode(target, payload));
    return target;
}

TEST(QoiCodec, IsTheCodecOfTheLetterQ) {
    const CodecPointer codec = createCodec('q');
    ASSERT_NE(dynamic_cast<QoiCodec*>(codec.get()), nullptr);
    EXPECT_EQ(codec->maxSupportedSize(), 1'200'000'000u);
}

TEST(QoiCodec, ThreeChannelPayloadIsAStandardStreamAndTrailer) {
    const cv::Mat image = noiseImage(480, 640, CV_8UC3);
    const CorvalBytes payload = encoded(image);
    const Bytes bytes = bytesOf<unsigned char>(payload);
    // A QOI stream has a 14-byte header and an 8-byte end marker; anything beyond these and the
    // trailer is pixel data. The check also keeps the iterator arithmetic below in range.
    ASSERT_GT(bytes.size(), 14u + 8u + kTrailer);

    const Bytes trailer(bytes.end() - kTrailer, bytes.end());
    // 640 is 0x0280 and is stored as 80 02, 480 is 0x01E0 and is stored as E0 01, and CV_8UC3 has
    // the value 16, or 0x10.
    EXPECT_EQ(trailer, (Bytes{0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 0x10, 0, 0, 0}));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "qoif");
    const Bytes end_marker(bytes.end() - kTrailer - 8, bytes.end() - kTrailer);
    EXPECT_EQ(end_marker, (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));

    const std::optional<ReferenceImage> reference = referenceDecode(payload);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->desc.width, 640u);
    EXPECT_EQ(reference->desc.height, 480u);
    EXPECT_EQ(reference->desc.channels, 3);
    EXPECT_EQ(reference->desc.colorspace, 0);
    // Pixels go over as stored: the stream's red slot holds OpenCV's blue.
    EXPECT_EQ(reference->pixels, imageBytes(image));
}

// stream_rows is rows / 3 rounded up: 101 gray rows fill 33 stream rows and leave two rows for a
// 34th.
struct GrayCase {
    int rows;
    int cols;
    unsigned stream_rows;
};

class GrayPacking : public ::testing::TestWithParam<GrayCase> {};

// QOI has no gray format, so gray bytes travel as the channels of three-channel pixels. A stream
// row of cols pixels has 3 * cols bytes, just enough for three gray rows.
TEST_P(GrayPacking, PacksThreeRowsToAStreamRowWithZeroFiller) {
    const auto [rows, cols, stream_rows] = GetParam();
    const cv::Mat image = noiseImage(rows, cols, CV_8UC1, 7);
    const CorvalBytes payload = encoded(image);

    const std::optional<ReferenceImage> reference = referenceDecode(payload);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->desc.width, static_cast<unsigned>(cols));
    EXPECT_EQ(reference->desc.height, stream_rows);
    EXPECT_EQ(reference->desc.channels, 3);
    Bytes expected = imageBytes(image);
    // Pads the gray bytes with the zeros expected as filler: 4 rows of 9 are 36 bytes, two stream
    // rows hold 54, so 18 zeros follow.
    expected.resize(std::size_t{stream_rows} * cols * 3, 0);
    EXPECT_EQ(reference->pixels, expected);

    // The filler must not come back: the trailer's row count decides how many rows are restored.
    EXPECT_TRUE(sameImage(restored(payload), image));
}

// The row counts leave every remainder modulo three, and a width of one gives the shortest
// possible rows.
INSTANTIATE_TEST_SUITE_P(Rows, GrayPacking,
                         ::testing::Values(GrayCase{1, 9, 1}, GrayCase{3, 9, 1}, GrayCase{4, 9, 2},
                                           GrayCase{5, 9, 2}, GrayCase{6, 1, 2}, GrayCase{1, 1, 1},
                                           GrayCase{101, 157, 34}));

struct RoundTripCase {
    const char* name;
    cv::Mat image;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RoundTripCase& value, std::ostream* out) { *out << value.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, RestoresIdenticalBytes) {
    const cv::Mat& image = GetParam().image;
    // imread reports an unreadable file by an empty image, not by an exception, so a missing test
    // picture is caught here.
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(sameImage(restored(encoded(image)), image));
}

cv::Mat testImage(const char* file, int flags) {
    return cv::imread(std::string(CORVAL_TEST_DATA_DIR) + "/" + file, flags);
}

// Runs, small differences, noise and degenerate sizes, in colour and gray. The names become part
// of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Images, RoundTrip,
    ::testing::Values(RoundTripCase{"photo", testImage("coffee_201x133.png", cv::IMREAD_COLOR)},
                      RoundTripCase{"grayPhoto", testImage("camera_gray_157x101.png", cv::IMREAD_GRAYSCALE)},
                      RoundTripCase{"noise", noiseImage(37, 53, CV_8UC3)},
                      RoundTripCase{"ramp", rampImage(64, 300, CV_8UC3)},
                      RoundTripCase{"grayRamp", rampImage(64, 300, CV_8UC1)},
                      RoundTripCase{"flat", cv::Mat(20, 70, CV_8UC3, cv::Scalar(1, 2, 3))},
                      RoundTripCase{"onePixel", noiseImage(1, 1, CV_8UC3)},
                      RoundTripCase{"oneColumn", noiseImage(200, 1, CV_8UC1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A band of a region: rows are not back to back in memory.
class RegionBand : public ::testing::TestWithParam<int> {};

TEST_P(RegionBand, IsEncodedFromItsOwnRows) {
    const int type = GetParam();
    const cv::Mat whole = noiseImage(60, 50, type, 3);
    // Two rows fill less than one gray stream row, while 9, 10 and 11 leave the remainders 0, 1
    // and 2. One row would not do, as a single-row Mat counts as continuous.
    for (const int rows : {2, 9, 10, 11}) {
        // The band is 31 pixels wide in a parent of 50, so code that ignored the row step would
        // read the 19 neighbouring pixels between rows and fail the comparison.
        const cv::Mat band = cv::Mat(whole, cv::Rect(4, 7, 31, 30)).rowRange(5, 5 + rows);
        ASSERT_FALSE(band.isContinuous());
        EXPECT_TRUE(sameImage(restored(encoded(band)), band)) << rows << " rows";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RegionBand, ::testing::Values(CV_8UC1, CV_8UC3));

// An image the encoder must reject, with the exact lines it prints: first the size as columns x
// rows x channels, then the reason.
struct Refusal {
    const char* name;
    cv::Mat image;
    std::vector<std::string> lines;
};

void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

class EncodeRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(EncodeRefusal, ReportsAndLeavesTheOutput) {
    const Refusal& refusal = GetParam();
    // Starts with contents of its own, so that a refusal which cleared or replaced the output
    // would show in the pointer or the size.
    CorvalBytes output = ownedCopy({1, 2, 3});
    const char* const before = output.data.get();
    CoutCapture out;
    EXPECT_FALSE(QoiCodec().encode(refusal.image, output));
    EXPECT_EQ(out.lines(), refusal.lines);
    EXPECT_EQ(output.data.get(), before);
    EXPECT_EQ(output.size, 3u);
}

// An empty Mat has type 0 and so reports one channel. The last two cases have a supported channel
// count and fail only on depth: CV_16UC1 has the value 2, and CV_8SC3 is 1 + 2 * 8 = 17.
INSTANTIATE_TEST_SUITE_P(
    Images, EncodeRefusal,
    ::testing::Values(
        Refusal{"empty", cv::Mat(), {"Image size: 0 x 0 x 1", "Empty image."}},
        Refusal{"emptyColor", cv::Mat(0, 5, CV_8UC3), {"Image size: 5 x 0 x 3", "Empty image."}},
        Refusal{"fourChannels", cv::Mat(2, 3, CV_8UC4), {"Image size: 3 x 2 x 4", "Unsupported image channels: 4"}},
        Refusal{"twoChannels", cv::Mat(2, 3, CV_8UC2), {"Image size: 3 x 2 x 2", "Unsupported image channels: 2"}},
        Refusal{"sixteenBitGray", cv::Mat(2, 3, CV_16UC1), {"Image size: 3 x 2 x 1", "Unsupported image type: 2"}},
        Refusal{"signedColor", cv::Mat(2, 3, CV_8SC3), {"Image size: 3 x 2 x 3", "Unsupported image type: 17"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QoiCodec, SuccessfulEncodeWritesOnlyTheSizeLine) {
    CorvalBytes payload;
    CoutCapture out;
    EXPECT_TRUE(QoiCodec().encode(noiseImage(4, 5, CV_8UC3), payload));
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Image size: 5 x 4 x 3"});
}

TEST(QoiCodec, DecodesIntoTheTargetsOwnStorageWhenTheGeometryMatches) {
    const cv::Mat image = noiseImage(12, 17, CV_8UC3);
    // Filled with a constant, so the comparison below passes only if the pixels were really
    // written.
    cv::Mat target(12, 17, CV_8UC3, cv::Scalar::all(9));
    const uchar* const storage = target.data;
    ASSERT_TRUE(QoiCodec().decode(target, encoded(image)));
    EXPECT_EQ(target.data, storage);
    EXPECT_TRUE(sameImage(target, image));
}

TEST(QoiCodec, DecodesIntoNewStorageWhenTheGeometryDiffers) {
    const cv::Mat image = noiseImage(12, 17, CV_8UC1);
    // Each shape differs from the payload's 12 x 17 gray image in one property: type, rows or
    // columns.
    for (const cv::Mat& shape : {cv::Mat(12, 17, CV_8UC3), cv::Mat(11, 17, CV_8UC1), cv::Mat(12, 16, CV_8UC1)}) {
        // Copying a Mat copies only its header, so target and shape share their pixels. That lets
        // shape reveal a write to the old storage, and it keeps that storage alive, so the new one
        // cannot get the same address.
        cv::Mat target = shape;
        target.setTo(cv::Scalar::all(9));
        const cv::Mat old_pixels = target.clone();
        ASSERT_TRUE(QoiCodec().decode(target, encoded(image)));
        EXPECT_NE(target.data, shape.data);
        EXPECT_TRUE(sameImage(target, image));
        EXPECT_TRUE(sameImage(shape, old_pixels)) << "the caller's storage was written";
    }
}

TEST(QoiCodec, DecodesIntoARegionWithoutTouchingItsSurroundings) {
    const cv::Mat image = noiseImage(10, 20, CV_8UC3);
    cv::Mat whole(30, 40, CV_8UC3, cv::Scalar::all(9));
    cv::Mat region(whole, cv::Rect(5, 6, 20, 10));
    ASSERT_TRUE(QoiCodec().decode(region, encoded(image)));
    // The region begins at column 5 and row 6 of whole, while ptr takes the row first.
    EXPECT_EQ(region.data, whole.ptr(6, 5));
    EXPECT_TRUE(sameImage(region, image));
    // Builds the full expected picture, so that a stray write anywhere around the region is found,
    // also between its rows.
    cv::Mat expected(30, 40, CV_8UC3, cv::Scalar::all(9));
    image.copyTo(expected(cv::Rect(5, 6, 20, 10)));
    EXPECT_TRUE(sameImage(whole, expected));
}

// Straight into a band of the payload's geometry, in its own storage, with a
// gray image's filler going nowhere near the rows after the band.
TEST(QoiCodec, DecodesStraightIntoABandOfTheSameGeometry) {
    struct Band {
        int rows;
        int type;
    };
    // The gray bands of 9, 10, 11 and 1 rows need 0, 2, 1 and 2 filler rows. For 10 rows the
    // stream holds 12, so unpacking it whole into the band would run 602 bytes past its end.
    for (const Band& b : {Band{7, CV_8UC3}, Band{9, CV_8UC1}, Band{10, CV_8UC1}, Band{11, CV_8UC1}, Band{1, CV_8UC1}}) {
        SCOPED_TRACE(std::to_string(b.rows) + " rows of type " + std::to_string(b.type));
        const cv::Mat image = noiseImage(b.rows, 301, b.type);
        // One guard row above and one below the band, both filled with 9 and checked after
        // decoding.
        cv::Mat whole(b.rows + 2, 301, b.type, cv::Scalar::all(9));
        cv::Mat band = whole.rowRange(1, b.rows + 1);
        const uchar* const storage = band.data;
        ASSERT_TRUE(QoiCodec().decode(band, encoded(image)));
        EXPECT_EQ(band.data, storage);
        EXPECT_TRUE(sameImage(band, image));
        const cv::Mat untouched(1, 301, b.type, cv::Scalar::all(9));
        EXPECT_TRUE(sameImage(whole.row(0), untouched));
        EXPECT_TRUE(sameImage(whole.row(b.rows + 1), untouched));
    }
}

TEST(QoiCodec, DecodesABandOfAnotherGeometryIntoNewStorage) {
    const cv::Mat image = noiseImage(12, 17, CV_8UC1);
    cv::Mat band(11, 17, CV_8UC1, cv::Scalar::all(9));
    const cv::Mat old_pixels = band.clone();
    // Shares the pixels of band, which differs from the payload only by having 11 rows instead of
    // 12.
    cv::Mat target = band;
    ASSERT_TRUE(QoiCodec().decode(target, encoded(image)));
    EXPECT_NE(target.data, band.data);
    EXPECT_TRUE(sameImage(target, image));
    EXPECT_TRUE(sameImage(band, old_pixels));
}

// A payload the decoder must reject, with the lines it should print.
struct DamagedPayload {
    const char* name;
    CorvalBytes payload;
    std::vector<std::string> lines;  // empty: any explanation will do
    // Found damaged only while its pixels are decoded into the target.
    bool found_while_decoding = false;
};

void PrintTo(const DamagedPayload& value, std::ostream* out) { *out << value.name; }

// Built on the first call and then reused, so all damaged payloads derive from the same image.
const cv::Mat& damageSource() {
    static const cv::Mat image = noiseImage(16, 16, CV_8UC3, 5);
    return image;
}

// The returned copies share one block; the helpers below therefore change a vector copy and never
// the payload itself.
CorvalBytes sourcePayload() {
    static const CorvalBytes payload = encoded(damageSource());
    return payload;
}

// Keeps the 14-byte header, 86 bytes of pixel data and the full trailer. Header and trailer still
// agree, so the damage shows only when the pixel data runs out.
CorvalBytes truncatedStream() {
    const Bytes bytes = bytesOf<unsigned char>(sourcePayload());
    Bytes cut(bytes.begin(), bytes.begin() + 100);
    cut.insert(cut.end(), bytes.end() - kTrailer, bytes.end());
    return ownedCopy(cut);
}

CorvalBytes brokenMagic() {
    Bytes bytes = bytesOf<unsigned char>(sourcePayload());
    bytes[0] = 'x';
    return ownedCopy(bytes);
}

// Exactly 12 bytes: long enough for a valid trailer, with a stream of zero bytes before it.
CorvalBytes trailerOnly() {
    const Bytes bytes = bytesOf<unsigned char>(sourcePayload());
    return ownedCopy(Bytes(bytes.end() - kTrailer, bytes.end()));
}

const std::vector<std::string> kInvalidHeader{"Invalid image header."};

// Eleven bytes are one short of a trailer. The type values are 24 for CV_8UC4 and 2 for CV_16UC1,
// and 17 rows are one more than the 16 in the stream.
std::vector<DamagedPayload> damagedPayloads() {
    const Bytes eleven(11, 0);
    return {
        {"noBytes", CorvalBytes{}, kInvalidHeader},
        {"elevenBytes", ownedCopy(eleven), kInvalidHeader},
        {"zeroCols", withTrailerField(sourcePayload(), 0, 0), kInvalidHeader},
        {"negativeRows", withTrailerField(sourcePayload(), 4, -1), kInvalidHeader},
        {"typeOfFourChannels", withTrailerField(sourcePayload(), 8, 24), kInvalidHeader},
        {"typeOfSixteenBits", withTrailerField(sourcePayload(), 8, 2), kInvalidHeader},
        // The trailer needs more pixels than the stream holds.
        {"moreRowsThanTheStream", withTrailerField(sourcePayload(), 4, 17), kInvalidHeader},
        {"widerThanTheStream", withTrailerField(sourcePayload(), 0, 1000), kInvalidHeader},
        {"truncatedStream", truncatedStream(), {}, true},
        {"brokenMagic", brokenMagic(), {}},
        {"trailerOnly", trailerOnly(), {}},
    };
}

class DecodeRefusal : public ::testing::TestWithParam<DamagedPayload> {};

// Every refusal is reported and keeps the target's storage. One found from
// the trailer or the stream's header leaves its pixels as they were; a
// stream found damaged halfway may leave them half-written, which the engine
// never shows: it releases the whole image.
TEST_P(DecodeRefusal, ReportsAndKeepsTheTarget) {
    const DamagedPayload& damaged = GetParam();
    // Has the geometry of the undamaged source, so a payload whose trailer is intact could be
    // decoded straight into this storage.
    cv::Mat target(16, 16, CV_8UC3, cv::Scalar::all(9));
    const uchar* const storage = target.data;
    CoutCapture out;
    EXPECT_FALSE(QoiCodec().decode(target, damaged.payload));
    // Where no text is fixed, there must still be exactly one line: a silent refusal fails, and so
    // does a repeated message.
    if (!damaged.lines.empty())
        EXPECT_EQ(out.lines(), damaged.lines);
    else
        EXPECT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(target.data, storage);
    if (!damaged.found_while_decoding) {
        EXPECT_TRUE(sameImage(target, cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(9))));
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, DecodeRefusal, ::testing::ValuesIn(damagedPayloads()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QoiCodec, OneObjectServesManyThreadsAtOnce) {
    const QoiCodec codec;
    constexpr int kThreads = 8;
    // Each thread counts in its own element, so no lock is needed. The elements are int because
    // those of vector<bool> share bytes and could not be written at once.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&codec, &failures, t] {
            for (int round = 0; round < 20; ++round) {
                // Even threads use colour and odd ones gray, and sizes and seeds differ by thread
                // and round, so data leaking from one call into another would spoil a comparison.
                const cv::Mat image = noiseImage(9 + t, 31 + round, t % 2 ? CV_8UC1 : CV_8UC3, t * 100 + round);
                CorvalBytes payload;
                cv::Mat target;
                if (!codec.encode(image, payload) || !codec.decode(target, payload) || !sameImage(target, image))
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace
