#include "codecs/OpenCvFileCodec.h"

#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace {

// A payload is viewed as one row of a cv::Mat, whose column count is an int.
constexpr std::uint64_t kLargestPayload = std::numeric_limits<int>::max();

bool isShardType(const cv::Mat& image) {
    return image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3);
}

bool encodeToFile(const char* extension, const cv::Mat& image, std::vector<uchar>& file) {
    try {
        return cv::imencode(extension, image, file, {});
    } catch (...) {
        return false;  // OpenCV refuses some inputs by throwing; for a shard that is a failure
    }
}

} // namespace

std::size_t OpenCvFileCodec::maxSupportedSize() const { return 2147483647u; }

bool OpenCvFileCodec::encode(const cv::Mat& image, CorvalBytes& output) const {
    // The container's decoder restores 8-bit images of one or three channels
    // only; anything else would encode to a container that cannot come back.
    if (!isShardType(image))
        return false;
    std::vector<uchar> file;
    // A payload that decode cannot view (BMP adds headers and row padding to
    // a shard near the limit) would be lost data: refuse it here.
    if (!encodeToFile(extension(), image, file) || file.size() > kLargestPayload)
        return false;
    std::shared_ptr<char> data(new char[file.size()], std::default_delete<char[]>());
    std::memcpy(data.get(), file.data(), file.size());
    output.data = std::move(data);
    output.size = file.size();
    return true;
}

bool OpenCvFileCodec::decode(cv::Mat& target, const CorvalBytes& payload) const {
    if (payload.size == 0 || payload.size > kLargestPayload || !payload.data)
        return false;
    if (target.channels() != 1 && target.channels() != 3)
        return false;
    const int rows = target.rows;
    const int cols = target.cols;
    const int type = CV_MAKETYPE(CV_8U, target.channels());
    const int flags = target.channels() == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    const cv::Mat file(1, static_cast<int>(payload.size), CV_8UC1, payload.data.get());
    try {
        // With a target of the decoded size and type OpenCV writes straight
        // into it, that is into the caller's rows.
        const cv::Mat decoded = cv::imdecode(file, flags, &target);
        return !decoded.empty() && target.rows == rows && target.cols == cols &&
               target.type() == type;
    } catch (...) {
        return false;
    }
}
