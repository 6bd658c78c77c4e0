#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "corval.h"
#include "support/LogCapture.h"

namespace corval::test {

inline corval_params paramsOf(std::int32_t codec, std::int32_t threads) { return corval_params{codec, threads}; }

inline corval_image descriptorOf(const cv::Mat& image) {
    return corval_image{image.data, image.cols, image.rows, image.step[0], image.channels()};
}

// A region of a larger image, so rows do not follow each other in memory.
inline cv::Mat regionOf(const cv::Mat& image) {
    cv::Mat larger(image.rows + 4, image.cols + 5, image.type(), cv::Scalar::all(7));
    cv::Mat region = larger(cv::Rect(3, 2, image.cols, image.rows));
    image.copyTo(region);
    return region;
}

// The log lines a call leaves, with elapsed times blanked, so that two calls
// can be compared line for line.
template <class Call>
std::vector<LogLine> linesOf(Call&& call) {
    const LogCapture log;
    std::forward<Call>(call)();
    std::vector<LogLine> lines = log.lines();
    for (LogLine& line : lines)
        if (line.message.starts_with("End. Spend time: "))
            line.message = "End. Spend time: Nms";
    return lines;
}

// A copy of an image the C interface handed out, which is then released.
inline cv::Mat takeImage(const corval_image& handed) {
    cv::Mat copy = cv::Mat(handed.height, handed.width, CV_8UC(handed.channels), handed.data, handed.stride).clone();
    corval_free(handed.data);
    return copy;
}

inline std::vector<char> takeBytes(void* data, std::uint64_t size) {
    const char* first = static_cast<const char*>(data);
    std::vector<char> copy(first, first + size);
    corval_free(data);
    return copy;
}

} // namespace corval::test
