#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace corval::tool {

struct PixelDifference {
    std::uint64_t pixels = 0;  // pixels with at least one differing channel
    cv::Point first{-1, -1};   // the first of them in row order
};

bool sameLayout(const cv::Mat& a, const cv::Mat& b);

// a and b have the same layout.
PixelDifference differingPixels(const cv::Mat& a, const cv::Mat& b);

bool identical(const cv::Mat& a, const cv::Mat& b);

} // namespace corval::tool
