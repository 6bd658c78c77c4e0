/*
 * Compares two images byte by byte, counting the pixels that differ and noting the first. The
 * layouts must match before any pixels are compared, since the sizes come from the first image
 * alone.
 */
#include "ImageCompare.h"

#include <cstring>

namespace corval::tool {

bool sameLayout(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type();
}

PixelDifference differingPixels(const cv::Mat& a, const cv::Mat& b) {
    PixelDifference difference;
    const std::size_t pixelBytes = a.elemSize();
    const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(a.cols);
    for (int y = 0; y < a.rows; ++y) {
        // Row pointers, not one running offset, keep any padding between rows out of the
        // comparison.
        const uchar* rowA = a.ptr(y);
        const uchar* rowB = b.ptr(y);
        if (std::memcmp(rowA, rowB, rowBytes) == 0)
            continue;
        for (int x = 0; x < a.cols; ++x) {
            const std::size_t at = pixelBytes * static_cast<std::size_t>(x);
            if (std::memcmp(rowA + at, rowB + at, pixelBytes) == 0)
                continue;
            if (difference.pixels++ == 0)
                difference.first = {x, y};
        }
    }
    return difference;
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
    return sameLayout(a, b) && differingPixels(a, b).pixels == 0;
}

} // namespace corval::tool
