#include "codecs/BmpCodec.h"

namespace {

// Run-length compressed files (types 1 and 2) are refused: their escapes can
// skip any number of rows in four bytes, so their length bounds nothing, and
// OpenCV writes uncompressed files only.
bool isUncompressed(std::uint32_t compression) {
    constexpr std::uint32_t kRgb = 0;
    constexpr std::uint32_t kBitFields = 3;
    return compression == kRgb || compression == kBitFields;
}

bool isPixelDepth(std::uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

std::optional<DeclaredImage> BmpCodec::declaredImage(corval::ByteReader& file) const {
    // The file header (signature, file size, two reserved words, offset of
    // the pixels), then the info header: its size, width, height, planes,
    // bits per pixel and compression, all little-endian.
    std::uint32_t pixel_offset = 0;
    std::uint32_t info_size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    const bool complete = file.skip(10) && file.readLittleEndian(pixel_offset) &&
                          file.readLittleEndian(info_size) && file.readLittleEndian(width) &&
                          file.readLittleEndian(height) && file.readLittleEndian(planes) &&
                          file.readLittleEndian(bits) && file.readLittleEndian(compression);
    // Info headers shorter than 40 bytes come from OS/2 and are not written by OpenCV.
    if (!complete || info_size < 40 || width <= 0 || height == 0 || !isUncompressed(compression) ||
        !isPixelDepth(bits))
        return std::nullopt;
    // A negative height stores the rows top-down.
    const auto rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
    // Rows are padded to whole 32-bit words.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    std::uint64_t pixel_bytes = 0;
    std::uint64_t least_file_size = 0;
    if (!corval::multiplyWithoutOverflow(stride, rows, pixel_bytes) ||
        !corval::addWithoutOverflow(pixel_offset, pixel_bytes, least_file_size))
        return std::nullopt;
    return DeclaredImage{static_cast<std::uint64_t>(width), rows, least_file_size};
}
