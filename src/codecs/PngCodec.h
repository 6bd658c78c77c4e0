#pragma once

#include "codecs/OpenCvFileCodec.h"

// Shards stored as PNG files.
class PngCodec final : public OpenCvFileCodec {
    const char* extension() const override { return ".png"; }
    std::uint64_t largestSide() const override;
    std::uint64_t largestBandBytes() const override;
    std::string_view signature() const override { return "\x89PNG\r\n\x1a\n"; }
    std::optional<DeclaredImage> declaredImage(corval::ByteReader& file) const override;
    std::optional<std::uint64_t> leastFileSize(const DeclaredImage& image) const override;
};
