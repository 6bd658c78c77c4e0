#include "CorvalPreprocessor.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "Journal.h"
#include "log/ElapsedTime.h"

namespace {

using MinMaxPixel = CorvalPreprocessor::MinMaxPixel;

struct ChannelLimits {
    std::int32_t min;
    std::int32_t max;
};

// Per-channel scalars of one clamp. Channels the image does not have stay 0;
// OpenCV ignores them anyway.
struct ClampScalars {
    cv::Scalar min_pixel;      // effective lower bound, lo
    cv::Scalar max_pixel;      // effective upper bound, hi
    cv::Scalar max_pixel_inv;  // headroom above the upper bound, 255 - hi
};

ClampScalars clampScalarsOf(std::initializer_list<ChannelLimits> channels) {
    ClampScalars scalars;
    std::size_t channel = 0;
    for (const ChannelLimits& limits : channels) {
        scalars.min_pixel[channel] = std::max(limits.min, 0);
        scalars.max_pixel[channel] = std::min(limits.max, 255);
        // In double: with an upper bound near INT_MIN the headroom does not fit an int.
        scalars.max_pixel_inv[channel] = 255.0 - scalars.max_pixel[channel];
        ++channel;
    }
    return scalars;
}

ClampScalars clampScalarsFor(int type, const MinMaxPixel& limits) {
    if (type == CV_8UC3)  // OpenCV keeps colour channels in blue, green, red order
        return clampScalarsOf({{limits.minBlue, limits.maxBlue},
                               {limits.minGreen, limits.maxGreen},
                               {limits.minRed, limits.maxRed}});
    return clampScalarsOf({{limits.minGray, limits.maxGray}});
}

// Three saturating whole-image passes instead of a per-pixel loop: values below
// lo drop to 0; adding lo + headroom pins values above hi at 255; removing the
// headroom lands those on hi, the former zeros on lo and the rest back on
// themselves. Writing into the same Mat keeps its buffer, so a region of a
// larger image clamps that image.
void clampInPlace(cv::Mat& image, const ClampScalars& scalars) {
    cv::subtract(image, scalars.min_pixel, image);
    cv::add(image, scalars.min_pixel + scalars.max_pixel_inv, image);
    cv::subtract(image, scalars.max_pixel_inv, image);
}

std::string boundsLine(const std::string& channel, std::int32_t min, std::int32_t max) {
    return "min" + channel + ": " + std::to_string(min) + ", max" + channel + ": " +
           std::to_string(max);
}

// The stored values, not the effective ones, so a caller can see what was set.
void logLimits(const MinMaxPixel& limits) {
    Journal::put("truncate", "minMaxPixel:");
    Journal::put("truncate", boundsLine("Red", limits.minRed, limits.maxRed));
    Journal::put("truncate", boundsLine("Green", limits.minGreen, limits.maxGreen));
    Journal::put("truncate", boundsLine("Blue", limits.minBlue, limits.maxBlue));
    Journal::put("truncate", boundsLine("Gray", limits.minGray, limits.maxGray));
}

// A refusal never reaches the caller, so its reason is pushed to the log file
// at once.
void logRefusal(const std::string& function, const std::string& message) {
    Journal::put(function, message);
    Journal::sync();
}

} // namespace

CorvalPreprocessor::CorvalPreprocessor(const Params& params) : params_(params) {}

CorvalPreprocessor::~CorvalPreprocessor() { Journal::sync(); }

CorvalPreprocessor& CorvalPreprocessor::operator=(const CorvalPreprocessor& other) {
    params_ = other.params_;
    return *this;
}

void CorvalPreprocessor::process(cv::Mat& image) {
    Journal::put("process", "Start");
    if (image.empty()) {
        logRefusal("process", "image is empty");
        return;
    }
    truncate(image, params_.minMaxPixel);
    Journal::put("process", "End");
}

void CorvalPreprocessor::truncate(cv::Mat& image, const MinMaxPixel& limits) {
    Journal::put("truncate", "Start");
    const auto start_time = std::chrono::steady_clock::now();
    const int type = image.type();
    if (type != CV_8UC1 && type != CV_8UC3) {
        logRefusal("truncate", "image type is not CV_8UC1 or CV_8UC3");
        return;
    }
    logLimits(limits);
    clampInPlace(image, clampScalarsFor(type, limits));
    const auto finish_time = std::chrono::steady_clock::now();
    Journal::put("truncate", corval::spendTimeMessage(start_time, finish_time));
}
