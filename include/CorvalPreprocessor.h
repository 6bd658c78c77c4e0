#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "CorvalExport.h"

// Clamps every channel value of an 8-bit one- or three-channel image, in place,
// to inclusive per-channel bounds on the 0..255 scale. Bounds below 0 act as 0,
// above 255 as 255. Progress and refusals go to the library's log.
class CORVAL_API CorvalPreprocessor {
public:
    struct MinMaxPixel {
        std::int32_t minRed = 0;
        std::int32_t maxRed = 255;
        std::int32_t minGreen = 0;
        std::int32_t maxGreen = 255;
        std::int32_t minBlue = 0;
        std::int32_t maxBlue = 255;
        std::int32_t minGray = 0;   // one-channel images use only the gray bounds
        std::int32_t maxGray = 255;
    };

    struct Params {
        MinMaxPixel minMaxPixel;
    };

    CorvalPreprocessor(const Params& params);
    ~CorvalPreprocessor();
    CorvalPreprocessor(const CorvalPreprocessor&) = default;
    CorvalPreprocessor& operator=(const CorvalPreprocessor& other);

    // Clamps image in place (its buffer is kept, so a region of a larger image
    // clamps that image). Empty images and other types are left unchanged.
    void process(cv::Mat& image);

private:
    void truncate(cv::Mat& image, const MinMaxPixel& limits);

    Params params_;
};
