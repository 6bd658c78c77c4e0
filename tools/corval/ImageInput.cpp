#include "ImageInput.h"

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "Text.h"

namespace corval::tool {

namespace {

int imreadFlags(ColorMode mode) {
    switch (mode) {
    case ColorMode::Gray: return cv::IMREAD_GRAYSCALE;
    case ColorMode::Color: return cv::IMREAD_COLOR;
    case ColorMode::AsStored: break;
    }
    return cv::IMREAD_UNCHANGED;
}

std::string unsupportedLayout(const cv::Mat& image) {
    if (image.depth() != CV_8U)
        return formatted("has %d bits per channel; only 8 are stored "
                         "(--gray or --color converts)",
                         static_cast<int>(8 * image.elemSize1()));
    if (image.channels() != 1 && image.channels() != 3)
        return formatted("has %d channels; only 1 or 3 are stored (--gray or --color converts)",
                         image.channels());
    return {};
}

} // namespace

InputImage readInputImage(const std::string& path, ColorMode mode) {
    if (!std::filesystem::exists(path))
        return {{}, "no such file"};
    cv::Mat image = cv::imread(path, imreadFlags(mode));
    if (image.empty())
        return {{}, "cannot be read as an image"};
    if (std::string problem = unsupportedLayout(image); !problem.empty())
        return {{}, std::move(problem)};
    if (!image.isContinuous())
        image = image.clone();
    return {std::move(image), {}};
}

bool isSameFile(const std::string& input, const std::string& output) {
    std::error_code error;
    return std::filesystem::equivalent(input, output, error);
}

} // namespace corval::tool
