#include "codecs/BmpFile.h"

#include <cstring>

#include "common/ByteReader.h"

namespace corval {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kPaletteEntries = 256;
constexpr std::uint32_t kPaletteSize = 4 * kPaletteEntries;
constexpr std::uint32_t kLargestHeaders = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;

std::uint32_t headersSize(std::int32_t channels) {
    return kFileHeaderSize + kInfoHeaderSize + (channels == 1 ? kPaletteSize : 0);
}

// Rows are padded to whole 32-bit words.
std::uint64_t rowStride(std::int32_t cols, std::int32_t channels) {
    return (static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(channels) + 3) / 4 * 4;
}

// Everything before the pixels; returns the end of what it wrote.
char* writeHeaders(std::int32_t rows, std::int32_t cols, std::int32_t channels, char* out) {
    *out++ = 'B';
    *out++ = 'M';
    // OpenCV's writer stops short of files past 2^31 bytes, and so does
    // encode: the size always fits 32 bits.
    writeLittleEndian(out, static_cast<std::uint32_t>(bmpFileSize(rows, cols, channels)));
    writeLittleEndian(out, std::uint32_t{0});
    writeLittleEndian(out, headersSize(channels));  // the pixels' offset

    writeLittleEndian(out, kInfoHeaderSize);
    writeLittleEndian(out, cols);
    writeLittleEndian(out, rows);  // positive: the rows are stored bottom-up
    writeLittleEndian(out, std::uint16_t{1});  // planes
    writeLittleEndian(out, static_cast<std::uint16_t>(8 * channels));  // bits a pixel
    // No compression, then image size, pixels a metre across and down, colours
    // used and important: all left to their defaults.
    for (int field = 0; field < 6; ++field)
        writeLittleEndian(out, std::uint32_t{0});

    if (channels == 1) {
        // Blue, green, red and a reserved byte: index i is gray level i.
        for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
            const char level = static_cast<char>(i);
            *out++ = level;
            *out++ = level;
            *out++ = level;
            *out++ = 0;
        }
    }
    return out;
}

} // namespace

std::uint64_t bmpFileSize(std::int32_t rows, std::int32_t cols, std::int32_t channels) {
    return headersSize(channels) + rowStride(cols, channels) * static_cast<std::uint64_t>(rows);
}

void writeBmpFile(const cv::Mat& image, char* file) {
    const std::int32_t channels = image.channels();
    char* out = writeHeaders(image.rows, image.cols, channels, file);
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
    char expected[kLargestHeaders];
    const auto headers_size = static_cast<std::uint64_t>(writeHeaders(target.rows, target.cols, channels, expected) - expected);
    const std::uint64_t stride = rowStride(target.cols, channels);
    ByteReader file(payload.data.get(), payload.size);
    const char* headers = nullptr;
    const char* pixels = nullptr;
    if (!file.take(headers_size, headers) || std::memcmp(headers, expected, headers_size) != 0 ||
        !file.take(stride * static_cast<std::uint64_t>(target.rows), pixels))
        return false;
    const std::size_t row_bytes = static_cast<std::size_t>(target.cols) * static_cast<std::size_t>(channels);
    for (int y = target.rows - 1; y >= 0; --y, pixels += stride)
        std::memcpy(target.ptr(y), pixels, row_bytes);
    return true;
}

} // namespace corval
