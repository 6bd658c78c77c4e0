/*
 * Gives the QOI tests a scoped capture of std::cout and generators of 8-bit images with repeatable
 * content. A test creates the capture just before the codec call and then compares lines() with
 * the messages it expects.
 */
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "support/BufferTestSupport.h"

namespace corval::test {

// The lines written to std::cout while it lives.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    // A last line without a newline still counts, and no output at all gives an empty vector.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(text_.str());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

private:
    // Must stay declared before previous_, whose initializer already hands this stream's buffer to
    // std::cout.
    std::ostringstream text_;
    std::streambuf* previous_;
};

// Noise keeps every chunk type busy; a smooth ramp yields runs and diffs.
inline cv::Mat noiseImage(int rows, int cols, int type, std::uint64_t seed = 1) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Writes single bytes, so type must have 8-bit depth.
inline cv::Mat rampImage(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols * image.channels(); ++c)
            image.ptr<unsigned char>(r)[c] = static_cast<unsigned char>((r / 4 + c / 7) & 0xFF);
    return image;
}

} // namespace corval::test
