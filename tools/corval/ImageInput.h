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
    std::string problem;  // why image is empty
};

// Reads any image file OpenCV reads. Without a conversion, four channels or
// more than 8 bits per channel are refused with a message that names them.
InputImage readInputImage(const std::string& path, ColorMode mode);

// Whether output names the file input already is, which writing would destroy
// before or while it is read (OpenCV reads an image by content, whatever its name).
bool isSameFile(const std::string& input, const std::string& output);

} // namespace corval::tool
