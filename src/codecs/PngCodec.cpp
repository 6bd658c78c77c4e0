#include "codecs/PngCodec.h"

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
// row), 5 bytes a deflate block, 12 bytes an IDAT chunk of 8 KiB; measured
// at 0.18% over the filtered rows. 1/512 more and 1 KiB of headers keep the
// largest file of a band within a payload view.
constexpr std::uint64_t kLargestBandBytes = (kLargestPayload - 1024) / 513 * 512 - kLargestSide;

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

std::optional<DeclaredImage> declaredImage(corval::ByteReader& file) {
    // IHDR is the first chunk: its length (13) and type, then width, height,
    // bit depth and colour type, all big-endian.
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
    return DeclaredImage{
        .rows = height, .cols = width, .channels = channels, .sample_bytes = sample_bytes, .pixel_offset = 0};
}

std::optional<std::uint64_t> leastFileSize(const DeclaredImage& image) {
    // A row is one filter byte and the samples; a width below 2^32 and three
    // samples of two bytes keep it below 2^35.
    const std::uint64_t row_bytes =
        1 + image.cols * static_cast<std::uint64_t>(image.channels) * static_cast<std::uint64_t>(image.sample_bytes);
    std::uint64_t filtered_bytes = 0;
    if (!corval::multiplyWithoutOverflow(row_bytes, image.rows, filtered_bytes))
        return std::nullopt;
    return filtered_bytes / kDeflateLargestExpansion +
           (filtered_bytes % kDeflateLargestExpansion != 0);
}

// The stored file of an incompressible band, as measured above: room for
// OpenCV's output that it never needs to grow.
std::uint64_t largestFileSize(std::int32_t rows, std::int32_t cols, std::int32_t channels) {
    const std::uint64_t filtered_bytes =
        static_cast<std::uint64_t>(rows) * (1 + static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(channels));
    return filtered_bytes + filtered_bytes / 512 + 1024;
}

} // namespace

PngCodec::PngCodec()
    : OpenCvFileCodec({.extension = ".png", .signature = kSignature, .largest_side = kLargestSide,
                       .largest_band_bytes = kLargestBandBytes, .declared_image = declaredImage,
                       .least_file_size = leastFileSize, .largest_file_size = largestFileSize}) {}

} // namespace corval
