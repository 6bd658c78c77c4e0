#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "corval.h"

namespace corval::c_api {

// The cv::Mat over the pixels a descriptor gives, sharing them (no pixel is
// copied, the caller keeps ownership). A descriptor of width or height 0 is
// an empty image; none for one that describes no image: null, negative
// sizes, channels outside 1..4, null data with pixels, or rows that overlap
// or pass the end of the address space.
std::optional<cv::Mat> imageOf(const corval_image* image);

// The descriptor of an 8-bit image's pixels.
corval_image descriptorOf(const cv::Mat& image);

} // namespace corval::c_api
