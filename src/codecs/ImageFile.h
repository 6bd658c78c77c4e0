#pragma once

// What the two codecs whose payloads are complete image files, PngCodec and
// BmpCodec, share: the limits of OpenCV's readers, the checks a payload's own
// header must pass before OpenCV reads it, and the OpenCV calls themselves.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/ShardShape.h"

namespace corval {

// decode views a payload as one row of a cv::Mat, whose column count is an
// int: no longer payload can be read. It is also the largest shard, in raw
// bytes, that the two codecs take (their maxSupportedSize).
inline constexpr std::uint64_t kLargestPayload = std::numeric_limits<int>::max();

// The limits of a band whose file decode can read back: OpenCV's pixel limit,
// the format reader's largest side, and the raw bytes of the largest band
// whose file, at its longest, still fits a payload.
ShardLimits imageFileLimits(std::uint64_t largest_side, std::uint64_t largest_band_bytes);

// Whether encode takes the image: 8 bits, one or three channels (what the
// container's decoder restores), within the limits.
bool isEncodable(const cv::Mat& image, const ShardLimits& limits);

// The file cv::imencode makes of the image, in a buffer of its own size;
// false for a refusal by OpenCV or a file no payload can hold. OpenCV's
// output vector is reserved to largest_file bytes first.
bool encodeWithOpenCv(const char* extension, const cv::Mat& image, std::uint64_t largest_file,
                      CorvalBytes& output);

// What a file's own header says of the image it holds, read from a few bytes
// before OpenCV allocates whatever the header claims. A format's reader
// declares only layouts decode takes, whose pixels are bounded by the file's
// own length.
struct DeclaredImage {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    // No valid file of this layout and geometry is shorter.
    std::uint64_t least_file_size = 0;
};

bool startsWith(const CorvalBytes& payload, std::string_view signature);

// Whether decode may hand the payload to OpenCV for the target: a target of
// 8 bits and one or three channels, a payload one row can view, and a header
// that declares the target's width and height, in a payload at least as long
// as that file's least size and as the shortest file of the band
// (least_band_payload). OpenCV converts gray to colour and back, so a file of
// either kind may fill a band of either kind.
bool fillsBand(const cv::Mat& target, const CorvalBytes& payload, const std::optional<DeclaredImage>& declared,
               std::uint64_t least_band_payload);

// cv::imdecode of the payload, with flags that follow the target, straight
// into the target's rows; true only when pixels of the target's exact
// geometry and type landed there.
bool decodeWithOpenCv(const CorvalBytes& payload, cv::Mat& target);

} // namespace corval
