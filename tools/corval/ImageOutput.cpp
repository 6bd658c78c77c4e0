#include "ImageOutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "CodecNames.h"
#include "FileChecks.h"
#include "Text.h"

namespace corval::tool {

namespace {

// The suffixes OpenCV may write, one per format; which of them work depends
// on how OpenCV was built and on the image.
const char* const kImageSuffixes[] = {".png", ".tiff", ".bmp", ".webp", ".jp2", ".ppm",
                                      ".pgm", ".pbm", ".sr", ".exr", ".hdr", ".pfm",
                                      ".jpg"};

// Encoding into memory, so that nothing is left behind when it fails.
bool encodes(const std::string& suffix, const cv::Mat& image, std::vector<uchar>& bytes) {
    try {
        return cv::imencode(suffix, image, bytes);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The formats that take an image of this layout, judged on a small one (big
// enough for JPEG 2000's default of six resolution levels).
std::string formatsThatWork(const cv::Mat& image) {
    const cv::Mat probe(64, 64, image.type(), cv::Scalar::all(128));
    std::vector<std::string> working;
    std::vector<uchar> ignored;
    for (const char* suffix : kImageSuffixes)
        if (encodes(suffix, probe, ignored))
            working.push_back(suffix);
    return working.empty() ? "none" : listed(working);
}

Failure unwritableFormat(const std::string& file, const std::string& suffix,
                         const cv::Mat& image) {
    return {file, "unsupported_format",
            "OpenCV cannot write a " + geometry(image.cols, image.rows, image.channels()) +
                " image as " + suffix + "; formats that can: " + formatsThatWork(image)};
}

// A file that was opened but not written in full is removed: what is left
// of it is no image.
Failure writeAll(const std::string& path, const std::vector<uchar>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {path, "file_open_error", std::string("cannot be opened: ") + std::strerror(errno)};
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int error = errno;
    if (std::fclose(file) == 0 && written)
        return {};
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return {path, "file_write_error", std::string("cannot be written: ") + std::strerror(error)};
}

} // namespace

std::string imageSuffix(const std::string& format) {
    return format.empty() || format.front() == '.' ? format : "." + format;
}

bool haveImageWriter(const std::string& suffix) { return cv::haveImageWriter("x" + suffix); }

Failure writeImage(const cv::Mat& image, const std::string& path, const std::string& suffix,
                   std::ostream& out) {
    std::vector<uchar> bytes;
    if (!encodes(suffix, image, bytes))
        return unwritableFormat(path, suffix, image);
    if (isStandardStream(path)) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return {path, "file_write_error", "standard output cannot be written"};
        return {};
    }
    return writeAll(path, bytes);
}

} // namespace corval::tool
