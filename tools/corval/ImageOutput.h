#pragma once

#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "Report.h"

namespace corval::tool {

// ".png" for "png" or ".png"; the suffix OpenCV picks a format by.
std::string imageSuffix(const std::string& format);

// Whether OpenCV has a writer for files ending in suffix.
bool haveImageWriter(const std::string& suffix);

// Writes image to path in the format its suffix names, or to out in the
// format of suffix for "-". A format that cannot hold such an image fails
// with the formats that can.
Failure writeImage(const cv::Mat& image, const std::string& path, const std::string& suffix,
                   std::ostream& out);

} // namespace corval::tool
