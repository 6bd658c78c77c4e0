#include "codecs/PngCodec.h"

namespace {

// Deflate stores at most about 1032 bytes per byte of its stream (a 258-byte
// match in two bits), so no PNG file is shorter than its filtered rows / 1032.
constexpr std::uint64_t kDeflateLargestExpansion = 1032;

// Samples per pixel of each colour type; 0 for a type PNG does not define.
std::uint64_t samplesOf(std::uint8_t colour_type) {
    switch (colour_type) {
    case 0: return 1;  // gray
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // gray and alpha
    case 6: return 4;  // RGBA
    default: return 0;
    }
}

} // namespace

std::optional<DeclaredImage> PngCodec::declaredImage(corval::ByteReader& file) const {
    // IHDR is the first chunk: its length (13) and type, then width, height,
    // bit depth and colour type, all big-endian.
    std::uint32_t length = 0;
    char type[4] = {};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t colour_type = 0;
    const bool complete = file.skip(signature().size()) && file.readBigEndian(length) &&
                          file.readBytes(type, sizeof type) && file.readBigEndian(width) &&
                          file.readBigEndian(height) && file.readBigEndian(depth) &&
                          file.readBigEndian(colour_type);
    const std::uint64_t samples = samplesOf(colour_type);
    if (!complete || length != 13 || std::string_view(type, sizeof type) != "IHDR" || samples == 0 ||
        depth == 0 || depth > 16)
        return std::nullopt;
    // A row is one filter byte and its packed samples; width < 2^32 and
    // depth × samples <= 64 keep this below 2^38.
    const std::uint64_t row_bytes = 1 + (std::uint64_t{width} * depth * samples + 7) / 8;
    std::uint64_t filtered_bytes = 0;
    if (!corval::multiplyWithoutOverflow(row_bytes, height, filtered_bytes))
        return std::nullopt;
    return DeclaredImage{width, height, filtered_bytes / kDeflateLargestExpansion};
}
