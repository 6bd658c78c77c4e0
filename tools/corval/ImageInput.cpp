#include "ImageInput.h"

#include <cstring>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "FileChecks.h"
#include "LogFolder.h"
#include "Text.h"

namespace corval::tool {

namespace {

// The pixels as the file stores them, in every mode: OpenCV would turn an
// image by its EXIF orientation when it converts and not otherwise, and the
// orientation is metadata, which a container drops with the rest.
int imreadFlags(ColorMode mode) {
    switch (mode) {
    case ColorMode::Gray: return cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION;
    case ColorMode::Color: return cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;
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

// Of the formats OpenCV reads here, TIFF alone holds several pages.
bool beginsAsTiff(const std::string& path) {
    char head[4] = {};
    std::ifstream in(onDisk(path), std::ios::binary);
    in.read(head, sizeof head);
    return in.gcount() == sizeof head &&
           (std::memcmp(head, "II", 2) == 0 || std::memcmp(head, "MM", 2) == 0);
}

// A file of several pages reads as its first; the others would be lost
// without a word. Only a TIFF is counted, so that the coders' warnings about
// other files are not printed twice.
std::size_t pagesOf(const std::string& path) {
    if (!beginsAsTiff(path))
        return 1;
    try {
        return cv::imcount(onDisk(path));
    } catch (const cv::Exception&) {
        return 1;
    }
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
        image = cv::imread(onDisk(path), imreadFlags(mode));
    }
    if (image.empty())
        return failed("not_an_image", "cannot be read as an image");
    if (const std::size_t pages = isStandardStream(path) ? 1 : pagesOf(path); pages > 1)
        return failed("several_pages",
                      formatted("has %zu pages; a container holds one image", pages));
    if (std::string problem = unsupportedLayout(image); !problem.empty())
        return failed("unsupported_image", std::move(problem));
    if (!image.isContinuous())
        image = image.clone();
    return {std::move(image), {}, {}};
}

} // namespace corval::tool
