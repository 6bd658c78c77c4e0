#include "ImageInput.h"

#include <opencv2/imgcodecs.hpp>

#include "FileChecks.h"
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

InputImage failed(std::string error, std::string problem) {
    return {{}, std::move(error), std::move(problem)};
}

cv::Mat readStandardInputImage(int flags) {
    const std::vector<unsigned char> bytes = readStandardInput();
    return bytes.empty() ? cv::Mat() : cv::imdecode(bytes, flags);
}

} // namespace

InputImage readInputImage(const std::string& path, ColorMode mode) {
    cv::Mat image;
    if (isStandardStream(path)) {
        if (isTerminal(StandardStream::Input))
            return failed("terminal", "standard input is a terminal; pipe an image into it");
        image = readStandardInputImage(imreadFlags(mode));
    } else {
        if (Failure problem = unreadableInput(path); problem.failed())
            return failed(std::move(problem.error), std::move(problem.reason));
        image = cv::imread(path, imreadFlags(mode));
    }
    if (image.empty())
        return failed("not_an_image", "cannot be read as an image");
    if (std::string problem = unsupportedLayout(image); !problem.empty())
        return failed("unsupported_image", std::move(problem));
    if (!image.isContinuous())
        image = image.clone();
    return {std::move(image), {}, {}};
}

} // namespace corval::tool
