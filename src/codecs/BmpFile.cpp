#include "codecs/BmpFile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/ByteReader.h"

namespace corval {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
constexpr std::uint32_t kPaletteEntries = 256;

// Blue, green, red and a reserved byte: index i is gray level i. Made once:
// every gray shard writes or checks all 1024 bytes.
constexpr std::array<char, 4 * kPaletteEntries> kGrayPalette = [] {
    std::array<char, 4 * kPaletteEntries> palette{};
    for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
        for (std::uint32_t colour = 0; colour < 3; ++colour)
            palette[4 * i + colour] = static_cast<char>(i);
    return palette;
}();

std::uint32_t pixelOffset(std::int32_t channels) {
    return kHeadersSize + (channels == 1 ? static_cast<std::uint32_t>(kGrayPalette.size()) : 0);
}

// Rows are padded to whole 32-bit words.
std::uint64_t rowStride(std::int32_t cols, std::int32_t channels) {
    return (static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(channels) + 3) / 4 * 4;
}

// The file and info headers, kHeadersSize bytes; returns their end.
char* writeHeaders(std::int32_t rows, std::int32_t cols, std::int32_t channels, char* out) {
    *out++ = 'B';
    *out++ = 'M';
    // OpenCV's writer stops short of files past 2^31 bytes, and so does
    // encode: the size always fits 32 bits.
    writeLittleEndian(out, static_cast<std::uint32_t>(bmpFileSize(rows, cols, channels)));
    writeLittleEndian(out, std::uint32_t{0});
    writeLittleEndian(out, pixelOffset(channels));

    writeLittleEndian(out, kInfoHeaderSize);
    writeLittleEndian(out, cols);
    writeLittleEndian(out, rows);  // positive: the rows are stored bottom-up
    writeLittleEndian(out, std::uint16_t{1});  // planes
    writeLittleEndian(out, static_cast<std::uint16_t>(8 * channels));  // bits a pixel
    // No compression, then image size, pixels a metre across and down, colours
    // used and important: all left to their defaults.
    for (int field = 0; field < 6; ++field)
        writeLittleEndian(out, std::uint32_t{0});
    return out;
}

} // namespace

std::uint64_t bmpFileSize(std::int32_t rows, std::int32_t cols, std::int32_t channels) {
    return pixelOffset(channels) + rowStride(cols, channels) * static_cast<std::uint64_t>(rows);
}

void writeBmpFile(const cv::Mat& image, char* file) {
    const std::int32_t channels = image.channels();
    char* out = writeHeaders(image.rows, image.cols, channels, file);
    if (channels == 1)
        out = std::copy(kGrayPalette.begin(), kGrayPalette.end(), out);
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * static_cast<std::size_t>(channels);
    const std::size_t padding = static_cast<std::size_t>(rowStride(image.cols, channels)) - row_bytes;
    for (int y = image.rows - 1; y >= 0; --y) {
        std::memcpy(out, image.ptr(y), row_bytes);
        std::memset(out + row_bytes, 0, padding);
        out += row_bytes + padding;
    }
}

bool readOwnBmpFile(const CorvalBytes& payload, cv::Mat& target) {
    const std::int32_t channels = target.channels();
    if (!payload.data || target.depth() != CV_8U || (channels != 1 && channels != 3) ||
        target.rows <= 0 || target.cols <= 0 ||
        payload.size != bmpFileSize(target.rows, target.cols, channels))
        return false;
    // The headers and palette must be exactly those encode writes for this
    // band: for the identity gray palette a row's bytes are its gray levels.
    char expected[kHeadersSize];
    writeHeaders(target.rows, target.cols, channels, expected);
    const std::uint64_t palette_size = channels == 1 ? kGrayPalette.size() : 0;
    const std::uint64_t stride = rowStride(target.cols, channels);
    ByteReader file(payload.data.get(), payload.size);
    const char* headers = nullptr;
    const char* palette = nullptr;
    const char* pixels = nullptr;
    if (!file.take(kHeadersSize, headers) || std::memcmp(headers, expected, kHeadersSize) != 0 ||
        !file.take(palette_size, palette) || std::memcmp(palette, kGrayPalette.data(), palette_size) != 0 ||
        !file.take(stride * static_cast<std::uint64_t>(target.rows), pixels))
        return false;
    const std::size_t row_bytes = static_cast<std::size_t>(target.cols) * static_cast<std::size_t>(channels);
    for (int y = target.rows - 1; y >= 0; --y, pixels += stride)
        std::memcpy(target.ptr(y), pixels, row_bytes);
    return true;
}

} // namespace corval
