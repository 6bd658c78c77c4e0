#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "codecs/CorvalCodecInterface.h"
#include "common/ByteReader.h"

// decode views a payload as one row of a cv::Mat, whose column count is an
// int: no longer payload can be read.
inline constexpr std::uint64_t kLargestPayload = std::numeric_limits<int>::max();

// What a file's own header says of the image it holds. Only the layouts the
// encoder writes are declared at all: 8-bit samples, one or three a pixel, so
// the pixels a file can give back are bounded by its own length.
struct DeclaredImage {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::int32_t channels = 0;       // 8-bit samples a pixel: 1 or 3
    std::uint64_t pixel_offset = 0;  // bytes before the pixels, where the format fixes it
};

// A shard codec whose payload is a complete image file made by OpenCV's image
// codecs; the concrete classes only name the file format: its extension and
// the signature its files begin with.
class OpenCvFileCodec : public CorvalCodecInterface {
public:
    std::size_t maxSupportedSize() const override;
    ShardLimits limits() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;
    bool declaresBand(const CorvalBytes& payload, const BandGeometry& band) const override;

private:
    // ".bmp", ".png": the extension handed to cv::imencode.
    virtual const char* extension() const = 0;
    // The widest and highest image the format's reader takes.
    virtual std::uint64_t largestSide() const = 0;
    // Raw bytes of the largest band whose file, at its largest, still fits
    // the view decode makes of a payload (2147483647 bytes).
    virtual std::uint64_t largestBandBytes() const = 0;
    // The first bytes of every file of the format.
    virtual std::string_view signature() const = 0;
    // Reads the file's header from its first byte; none for a header that
    // names another layout than the 8-bit gray or colour the encoder writes.
    virtual std::optional<DeclaredImage> declaredImage(corval::ByteReader& file) const = 0;
    // No valid file of such an image is shorter; none when it overflows.
    virtual std::optional<std::uint64_t> leastFileSize(const DeclaredImage& image) const = 0;

    bool hasSignature(const CorvalBytes& payload) const;
};
