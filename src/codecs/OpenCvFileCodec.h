#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codecs/CorvalCodecInterface.h"
#include "common/ByteReader.h"

// What a file's own header says of the image it holds.
struct DeclaredImage {
    std::uint64_t cols = 0;
    std::uint64_t rows = 0;
    std::uint64_t least_file_size = 0;  // no valid file of such an image is shorter
};

// A shard codec whose payload is a complete image file made by OpenCV's image
// codecs; the concrete classes only name the file format: its extension and
// the signature its files begin with.
class OpenCvFileCodec : public CorvalCodecInterface {
public:
    std::size_t maxSupportedSize() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;
    bool declaresBand(const CorvalBytes& payload, const BandGeometry& band) const override;

private:
    // ".bmp", ".png": the extension handed to cv::imencode.
    virtual const char* extension() const = 0;
    // The first bytes of every file of the format.
    virtual std::string_view signature() const = 0;
    // Reads the file's header from its first byte; none for a header that
    // names no image OpenCV would restore.
    virtual std::optional<DeclaredImage> declaredImage(corval::ByteReader& file) const = 0;

    bool hasSignature(const CorvalBytes& payload) const;
};
