#include "codecs/BmpCodec.h"

#include "codecs/BmpFile.h"

namespace corval {

namespace {

// OpenCV writes one channel as 8 bits a pixel with a gray palette and three
// as 24 bits, both uncompressed. Run-length compressed files are refused:
// their escapes can skip any number of rows in four bytes, so their length
// bounds nothing. Fewer bits a pixel would let a file hold more pixels than bytes.
std::int32_t channelsOf(std::uint16_t bits, std::uint32_t compression) {
    constexpr std::uint32_t kUncompressed = 0;
    if (compression != kUncompressed)
        return 0;
    switch (bits) {
    case 8: return 1;
    case 24: return 3;
    default: return 0;
    }
}

// OpenCV's BMP reader takes, by default, no image wider or higher than 2^20.
constexpr std::uint64_t kLargestSide = std::uint64_t{1} << 20;

// A BMP file is its headers and palette (1078 bytes at most, as OpenCV writes
// them) and the raw rows, each padded by up to 3 bytes: the largest file of a
// band this size still fits a payload view.
constexpr std::uint64_t kLargestBandBytes = kLargestPayload - 1078 - 3 * kLargestSide;

// The start of the info header that follows the file header, all little-endian.
struct InfoHeader {
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t planes;
    std::uint16_t bits;
    std::uint32_t compression;
};

std::optional<DeclaredImage> declaredImage(corval::ByteReader& file) {
    // The file header is the signature, file size, two reserved words and
    // the offset of the pixels.
    std::uint32_t pixel_offset = 0;
    InfoHeader info{};
    const bool complete = file.skip(10) && file.readLittleEndian(pixel_offset) &&
                          file.readLittleEndian(info.size) && file.readLittleEndian(info.width) &&
                          file.readLittleEndian(info.height) && file.readLittleEndian(info.planes) &&
                          file.readLittleEndian(info.bits) && file.readLittleEndian(info.compression);
    const std::int32_t channels = channelsOf(info.bits, info.compression);
    // Info headers shorter than 40 bytes come from OS/2 and are not written by OpenCV.
    if (!complete || info.size < 40 || info.width <= 0 || info.height == 0 || channels == 0)
        return std::nullopt;
    // A negative height stores the rows top-down.
    const auto rows =
        static_cast<std::uint64_t>(info.height < 0 ? -std::int64_t{info.height} : info.height);
    return DeclaredImage{
        .rows = rows,
        .cols = static_cast<std::uint64_t>(info.width),
        .channels = channels,
        .sample_bytes = 1,
        .pixel_offset = pixel_offset,
    };
}

std::optional<std::uint64_t> leastFileSize(const DeclaredImage& image) {
    // Rows of one byte a sample are padded to whole 32-bit words; a width
    // below 2^31 and three samples keep a row below 2^33.
    const std::uint64_t stride =
        (image.cols * static_cast<std::uint64_t>(image.channels) + 3) / 4 * 4;
    std::uint64_t pixel_bytes = 0;
    std::uint64_t least_file_size = 0;
    if (!corval::multiplyWithoutOverflow(stride, image.rows, pixel_bytes) ||
        !corval::addWithoutOverflow(image.pixel_offset, pixel_bytes, least_file_size))
        return std::nullopt;
    return least_file_size;
}

} // namespace

BmpCodec::BmpCodec()
    : OpenCvFileCodec({.extension = ".bmp", .signature = "BM", .largest_side = kLargestSide,
                       .largest_band_bytes = kLargestBandBytes, .declared_image = declaredImage,
                       .least_file_size = leastFileSize, .largest_file_size = bmpFileSize,
                       .write_file = writeBmpFile, .read_own_file = readOwnBmpFile}) {}

} // namespace corval
