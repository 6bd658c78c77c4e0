#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "codecs/CorvalCodecInterface.h"
#include "common/ByteReader.h"

namespace corval {

// decode views a payload as one row of a cv::Mat, whose column count is an
// int: no longer payload can be read.
inline constexpr std::uint64_t kLargestPayload = std::numeric_limits<int>::max();

// What a file's own header says of the image it holds. Only the layouts
// decode takes are declared at all: one or three samples a pixel, of 8 bits
// (and of 16 for PNG, which OpenCV reads into 8-bit bands), so the pixels a
// file can give back are bounded by its own length.
struct DeclaredImage {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::int32_t channels = 0;       // samples a pixel: 1 or 3
    std::int32_t sample_bytes = 1;   // 1 or 2 (16-bit PNG)
    std::uint64_t pixel_offset = 0;  // bytes before the pixels, where the format fixes it
};

// What names a file format to OpenCvFileCodec. The two functions read only
// the bytes they are given.
struct FileFormat {
    // ".bmp", ".png": the extension handed to cv::imencode.
    const char* extension;
    // The first bytes of every file of the format.
    std::string_view signature;
    // The widest and highest image the format's reader takes.
    std::uint64_t largest_side;
    // Raw bytes of the largest band whose file, at its largest, still fits
    // the view decode makes of a payload (2147483647 bytes).
    std::uint64_t largest_band_bytes;
    // Reads the file's header from its first byte; none for a header that
    // names another layout than the 8-bit gray or colour the encoder writes.
    std::optional<DeclaredImage> (*declared_image)(corval::ByteReader& file);
    // No valid file of such an image is shorter; none when it overflows.
    std::optional<std::uint64_t> (*least_file_size)(const DeclaredImage& image);
    // The exact length of the file write_file makes of a band of this
    // geometry; for a format OpenCV writes, the longest file OpenCV makes of
    // it (what encode reserves for OpenCV's output).
    std::uint64_t (*largest_file_size)(std::int32_t rows, std::int32_t cols, std::int32_t channels);
    // For a format the codec writes itself, byte for byte as OpenCV would:
    // fills largest_file_size bytes. None: OpenCV writes the file.
    void (*write_file)(const cv::Mat& image, char* file) = nullptr;
    // Copies the pixels of a payload in the one layout write_file makes into
    // the band, or returns false with the band untouched for any other
    // payload, which OpenCV then reads. None: OpenCV reads every payload.
    bool (*read_own_file)(const CorvalBytes& payload, cv::Mat& band) = nullptr;
};

// A shard codec whose payload is a complete image file made by OpenCV's image
// codecs; the concrete classes only name the file format.
class OpenCvFileCodec : public CorvalCodecInterface {
public:
    std::size_t maxSupportedSize() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;
    ShardLimits limits() const override;
    std::uint64_t leastPayloadSize(const BandGeometry& band) const override;

protected:
    explicit OpenCvFileCodec(const FileFormat& format) : format_(format) {}

private:
    bool hasSignature(const CorvalBytes& payload) const;
    // Whether the file's own header declares exactly this band, in a layout
    // decode takes, and the payload is long enough to hold it: read from a
    // few header bytes before OpenCV allocates what the header claims.
    bool declaresBand(const CorvalBytes& payload, const BandGeometry& band) const;

    FileFormat format_;
};

} // namespace corval
