#include "codecs/BmpCodec.h"

#include <optional>

#include "codecs/BmpFile.h"
#include "codecs/ImageFile.h"
#include "common/ByteReader.h"
#include "common/OwnedBytes.h"

namespace corval {

namespace {

// OpenCV writes one channel as 8 bits a pixel with a gray palette and three
// as 24 bits, both uncompressed. Run-length compressed files are refused:
// their escapes can skip any number of rows in four bytes, so their length
// bounds nothing. Fewer bits a pixel would let a file hold more pixels than
// bytes (a 1-bit file fills a colour band 24 times its size).
std::int32_t bytesPerPixelOf(std::uint16_t bits, std::uint32_t compression) {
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

// The file header (14 bytes) and the smallest info header that decode takes.
constexpr std::uint64_t kLeastHeadersSize = 14 + 40;

// The pixels' offset and rows of uncompressed pixels, each padded to whole
// 32-bit words; none when that overflows. A width below 2^31 and three bytes
// a pixel keep a row below 2^33.
std::optional<std::uint64_t> leastFileSize(std::uint64_t pixel_offset, std::uint64_t rows, std::uint64_t cols,
                                           std::int32_t bytes_per_pixel) {
    const std::uint64_t stride = (cols * static_cast<std::uint64_t>(bytes_per_pixel) + 3) / 4 * 4;
    std::uint64_t pixel_bytes = 0;
    std::uint64_t least_file_size = 0;
    if (!corval::multiplyWithoutOverflow(stride, rows, pixel_bytes) ||
        !corval::addWithoutOverflow(pixel_offset, pixel_bytes, least_file_size))
        return std::nullopt;
    return least_file_size;
}

// The start of the info header that follows the file header, all little-endian.
struct InfoHeader {
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t planes;
    std::uint16_t bits;
    std::uint32_t compression;
};

// The image the headers declare, for the layouts decode takes.
std::optional<DeclaredImage> declaredImage(const CorvalBytes& payload) {
    if (!startsWith(payload, "BM"))
        return std::nullopt;
    // The file header is the signature, file size, two reserved words and
    // the offset of the pixels.
    corval::ByteReader file(payload.data.get(), payload.size);
    std::uint32_t pixel_offset = 0;
    InfoHeader info{};
    const bool complete = file.skip(10) && file.readLittleEndian(pixel_offset) &&
                          file.readLittleEndian(info.size) && file.readLittleEndian(info.width) &&
                          file.readLittleEndian(info.height) && file.readLittleEndian(info.planes) &&
                          file.readLittleEndian(info.bits) && file.readLittleEndian(info.compression);
    const std::int32_t bytes_per_pixel = bytesPerPixelOf(info.bits, info.compression);
    // Info headers shorter than 40 bytes come from OS/2 and are not written by OpenCV.
    if (!complete || info.size < 40 || info.width <= 0 || info.height == 0 || bytes_per_pixel == 0)
        return std::nullopt;
    // A negative height stores the rows top-down.
    const auto rows = static_cast<std::uint64_t>(info.height < 0 ? -std::int64_t{info.height} : info.height);
    const auto cols = static_cast<std::uint64_t>(info.width);
    const std::optional<std::uint64_t> least_file_size = leastFileSize(pixel_offset, rows, cols, bytes_per_pixel);
    if (!least_file_size)
        return std::nullopt;
    return DeclaredImage{.rows = rows, .cols = cols, .least_file_size = *least_file_size};
}

bool writeBmp(const cv::Mat& image, CorvalBytes& output) {
    CorvalBytes file = ownedBytes(bmpFileSize(image.rows, image.cols, image.channels()));
    writeBmpFile(image, file.data.get());
    output = std::move(file);
    return true;
}

} // namespace

std::size_t BmpCodec::maxSupportedSize() const { return kLargestPayload; }

ShardLimits BmpCodec::limits() const { return imageFileLimits(kLargestSide, kLargestBandBytes); }

bool BmpCodec::encode(const cv::Mat& image, CorvalBytes& output) const {
    return isEncodable(image, limits()) && writeBmp(image, output);
}

// The shortest file that fills a band of either kind is one of 8-bit palette
// indices, one byte a pixel, after at least the headers: a third of a colour
// band's raw bytes.
std::uint64_t BmpCodec::leastPayloadSize(const BandGeometry& band) const {
    return leastFileSize(kLeastHeadersSize, static_cast<std::uint64_t>(band.rows),
                         static_cast<std::uint64_t>(band.cols), 1)
        .value_or(ShardLimits::kNone);
}

// A payload in exactly the layout encode writes is copied into the band by
// our own reader; every other one goes to OpenCV.
bool BmpCodec::decode(cv::Mat& target, const CorvalBytes& payload) const {
    return fillsBand(target, payload, declaredImage(payload), leastPayloadSize(bandGeometryOf(target))) &&
           (readOwnBmpFile(payload, target) || decodeWithOpenCv(payload, target));
}

} // namespace corval
