#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace corval::tool {

enum class ColorMode {
    AsStored,  // refuse what the library cannot hold
    Gray,      // convert to one 8-bit channel
    Color,     // convert to three 8-bit channels
};

struct InputImage {
    cv::Mat image;        // 8-bit, one or three channels, continuous; empty on failure
    std::string error;    // a short fixed name of the failure, for scripts
    std::string problem;  // why image is empty
};

// Reads any image file OpenCV reads, or standard input for "-". Without a
// conversion, four channels or more than 8 bits per channel are refused with
// a message that names them.
InputImage readInputImage(const std::string& path, ColorMode mode);

} // namespace corval::tool
