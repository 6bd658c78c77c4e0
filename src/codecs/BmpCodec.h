#pragma once

#include "codecs/OpenCvFileCodec.h"

// Shards stored as BMP files.
class BmpCodec final : public OpenCvFileCodec {
    const char* extension() const override { return ".bmp"; }
    std::string_view signature() const override { return "BM"; }
    std::optional<DeclaredImage> declaredImage(corval::ByteReader& file) const override;
    std::optional<std::uint64_t> leastFileSize(const DeclaredImage& image) const override;
};
