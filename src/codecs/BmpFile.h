#pragma once

// The one BMP layout BmpCodec writes itself, byte for byte the file that
// OpenCV's own BMP writer makes of an 8-bit image: a 14-byte file header, a
// 40-byte info header, for one channel the 256-entry gray palette, then the
// rows bottom-up, each padded with zeros to whole 32-bit words.

#include <cstdint>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"

namespace corval {

// The file's length for an image of this geometry (1 or 3 channels).
std::uint64_t bmpFileSize(std::int32_t rows, std::int32_t cols, std::int32_t channels);

// Writes the file of an 8-bit image of 1 or 3 channels to `file`, which holds
// bmpFileSize bytes.
void writeBmpFile(const cv::Mat& image, char* file);

// Copies the pixels of a payload in exactly that layout, for target's own
// geometry and channel count, into target's rows. Any other payload (another
// header, palette or length) leaves target untouched and gives false.
bool readOwnBmpFile(const CorvalBytes& payload, cv::Mat& target);

} // namespace corval
