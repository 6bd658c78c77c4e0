/*
 * Converts between the C descriptor and cv::Mat in both directions, sharing the pixels. On the way
 * in, shape is checked first, then the empty case, then the row arithmetic, which relies on the
 * sizes that the earlier steps let through.
 */
#include "c_api/ImageDescriptor.h"

#include <cstdint>
#include <limits>

namespace corval::c_api {

namespace {

constexpr std::int32_t kMostChannels = 4;

bool hasValidShape(const corval_image& image) {
    return image.width >= 0 && image.height >= 0 && image.channels >= 1 &&
           image.channels <= kMostChannels;
}

// Rows that do not overlap, the last one ending inside the address space.
bool hasValidRows(const corval_image& image) {
    if (image.data == nullptr)
        return false;
    const auto row_bytes = static_cast<std::uintptr_t>(image.width) * static_cast<std::uintptr_t>(image.channels);
    const std::uintptr_t room = std::numeric_limits<std::uintptr_t>::max() -
                                reinterpret_cast<std::uintptr_t>(image.data);
    // imageOf has already returned for height 0, so this cannot wrap. For 480 rows of 1920 bytes
    // at stride 2048 the last row ends at 479 * 2048 + 1920 = 982912; dividing the room by 479
    // tests that without an overflowing product.
    const auto rows_before_last = static_cast<std::uintptr_t>(image.height) - 1;
    return image.stride >= row_bytes && row_bytes <= room &&
           (rows_before_last == 0 || image.stride <= (room - row_bytes) / rows_before_last);
}

} // namespace

std::optional<cv::Mat> imageOf(const corval_image* image) {
    if (image == nullptr || !hasValidShape(*image))
        return std::nullopt;
    if (image->width == 0 || image->height == 0)
        return cv::Mat();
    if (!hasValidRows(*image))
        return std::nullopt;
    return cv::Mat(image->height, image->width, CV_8UC(image->channels), image->data, image->stride);
}

corval_image descriptorOf(const cv::Mat& image) {
    return corval_image{
        .data = image.data,
        .width = image.cols,
        .height = image.rows,
        .stride = image.step[0],
        .channels = image.channels(),
    };
}

} // namespace corval::c_api
