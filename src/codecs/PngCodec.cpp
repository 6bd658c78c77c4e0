#include "codecs/PngCodec.h"

#include <optional>
#include <string_view>

#include "codecs/ImageFile.h"
#include "common/ByteReader.h"

namespace corval {

namespace {

// Deflate stores at most 1032 bytes per byte of its stream (a 258-byte match
// in two bits), so no PNG file is shorter than its filtered rows / 1032,
// rounded up: the pixels of a band stay below 1032 times its payload.
constexpr std::uint64_t kDeflateLargestExpansion = 1032;

// Samples a pixel of gray (colour type 0) and RGB (2) files, the layouts
// OpenCV writes for one and three channels; 0 for any other layout. Samples
// of 16 bits are what OpenCV writes for 16-bit images, and it reads them into
// the 8-bit band.
std::int32_t channelsOf(std::uint8_t colour_type) {
    switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    default: return 0;
    }
}

std::int32_t sampleBytesOf(std::uint8_t depth) {
    switch (depth) {
    case 8: return 1;
    case 16: return 2;
    default: return 0;
    }
}

// libpng refuses, by default, to write or read an image wider or higher
// than 1,000,000 pixels (its user limits).
constexpr std::uint64_t kLargestSide = 1'000'000;

// An incompressible band is stored: its filtered rows (one filter byte a
// row), 5 bytes a deflate block, 12 bytes an IDAT chunk of 8 KiB, a little
// under 1/512 more. That and 1 KiB of headers keep the largest file of a
// band within a payload view.
constexpr std::uint64_t kLargestBandBytes = (kLargestPayload - 1024) / 513 * 512 - kLargestSide;

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

// No PNG file of this geometry and layout is shorter; none when that
// overflows. A row is one filter byte and the samples; a width below 2^32 and
// three samples of two bytes keep it below 2^35.
std::optional<std::uint64_t> leastFileSize(std::uint64_t rows, std::uint64_t cols, std::int32_t channels,
                                           std::int32_t sample_bytes) {
    const std::uint64_t row_bytes =
        1 + cols * static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(sample_bytes);
    std::uint64_t filtered_bytes = 0;
    if (!corval::multiplyWithoutOverflow(row_bytes, rows, filtered_bytes))
        return std::nullopt;
    return filtered_bytes / kDeflateLargestExpansion + (filtered_bytes % kDeflateLargestExpansion != 0);
}

// The stored file of an incompressible band, as above: room for OpenCV's
// output that it never needs to grow.
std::uint64_t largestFileSize(const cv::Mat& image) {
    const std::uint64_t filtered_bytes = static_cast<std::uint64_t>(image.rows) *
                                         (1 + static_cast<std::uint64_t>(image.cols) *
                                                  static_cast<std::uint64_t>(image.channels()));
    return filtered_bytes + filtered_bytes / 512 + 1024;
}

// The image IHDR declares, for the layouts decode takes.
std::optional<DeclaredImage> declaredImage(const CorvalBytes& payload) {
    if (!startsWith(payload, kSignature))
        return std::nullopt;
    // IHDR is the first chunk: its length (13) and type, then width, height,
    // bit depth and colour type, all big-endian.
    corval::ByteReader file(payload.data.get(), payload.size);
    std::uint32_t length = 0;
    char type[4] = {};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t colour_type = 0;
    const bool complete = file.skip(kSignature.size()) && file.readBigEndian(length) &&
                          file.readBytes(type, sizeof type) && file.readBigEndian(width) &&
                          file.readBigEndian(height) && file.readBigEndian(depth) &&
                          file.readBigEndian(colour_type);
    const std::int32_t channels = channelsOf(colour_type);
    const std::int32_t sample_bytes = sampleBytesOf(depth);
    if (!complete || length != 13 || std::string_view(type, sizeof type) != "IHDR" || channels == 0 ||
        sample_bytes == 0)
        return std::nullopt;
    const std::optional<std::uint64_t> least_file_size = leastFileSize(height, width, channels, sample_bytes);
    if (!least_file_size)
        return std::nullopt;
    return DeclaredImage{.rows = height, .cols = width, .least_file_size = *least_file_size};
}

} // namespace

std::size_t PngCodec::maxSupportedSize() const { return kLargestPayload; }

ShardLimits PngCodec::limits() const { return imageFileLimits(kLargestSide, kLargestBandBytes); }

bool PngCodec::encode(const cv::Mat& image, CorvalBytes& output) const {
    return isEncodable(image, limits()) && encodeWithOpenCv(".png", image, largestFileSize(image), output);
}

// The shortest file that fills a band of either kind is a gray one of 8 bits
// a sample: a colour band holds three times its filtered bytes.
std::uint64_t PngCodec::leastPayloadSize(const BandGeometry& band) const {
    return leastFileSize(static_cast<std::uint64_t>(band.rows), static_cast<std::uint64_t>(band.cols), 1, 1)
        .value_or(ShardLimits::kNone);
}

bool PngCodec::decode(cv::Mat& target, const CorvalBytes& payload) const {
    return fillsBand(target, payload, declaredImage(payload), leastPayloadSize(bandGeometryOf(target))) &&
           decodeWithOpenCv(payload, target);
}

} // namespace corval
