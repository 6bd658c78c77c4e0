#include "ImageOutput.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CodecNames.h"
#include "CorvalCodecs.h"
#include "FileChecks.h"
#include "LogFolder.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

// The suffixes OpenCV may write, one per format; which of them work depends
// on how OpenCV was built and on the image.
const char* const kImageSuffixes[] = {".png", ".tiff", ".bmp", ".webp", ".jp2", ".ppm",
                                      ".pgm", ".pbm", ".sr", ".exr", ".hdr", ".pfm",
                                      ".jpg"};

// Formats that keep less than every pixel at the user's choice, and those
// that keep every pixel of the layouts they take; any other one is read back
// before it counts as written (PBM keeps one bit, Sun raster a gray image's
// values through a palette that reads back wrong).
const char* const kLossySuffixes[] = {".jpg", ".jpeg", ".jpe", ".webp", ".jp2"};
const char* const kExactSuffixes[] = {".png", ".tiff", ".tif", ".bmp", ".ppm", ".pgm", ".pnm"};

bool isOneOf(const std::string& suffix, const auto& suffixes) {
    const std::string lower = lowerCase(suffix);
    return std::find(std::begin(suffixes), std::end(suffixes), lower) != std::end(suffixes);
}

// Some of OpenCV's readers (Sun raster, PFM, HDR) take only a file, and
// cv::imdecode writes one for them that on Windows it cannot remove while its
// reader holds it open (leaving the file and a line on standard error): the
// bytes are read back through a temporary file of the tool's instead.
cv::Mat readBack(const std::vector<uchar>& bytes, const std::string& suffix) {
    const std::string file = cv::tempfile(suffix.c_str());
    bool written = false;
    {
        std::ofstream out(file, std::ios::binary);
        written = static_cast<bool>(
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())).flush());
    }
    cv::Mat back;
    if (written)
        back = cv::imread(file, cv::IMREAD_UNCHANGED);
    std::remove(file.c_str());
    return back;
}

bool readsBackAs(const std::vector<uchar>& bytes, const std::string& suffix, const cv::Mat& image) {
    cv::Mat back = readBack(bytes, suffix);
    if (back.size() != image.size() || back.channels() != image.channels())
        return false;
    cv::Mat original;
    image.convertTo(original, CV_64F);
    back.convertTo(back, CV_64F);
    return cv::norm(original, back, cv::NORM_INF) == 0;
}

// Encoding into memory, so that nothing is left behind when it fails.
bool encodes(const std::string& suffix, const cv::Mat& image, std::vector<uchar>& bytes) {
    try {
        if (!cv::imencode(suffix, image, bytes))
            return false;
        return isOneOf(suffix, kLossySuffixes) || isOneOf(suffix, kExactSuffixes) ||
               readsBackAs(bytes, suffix, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The formats that take an image of this layout, judged on a small one (big
// enough for JPEG 2000's default of six resolution levels) of every value.
std::string formatsThatWork(const cv::Mat& image) {
    cv::Mat probe(64, 64, image.type());
    cv::randu(probe, cv::Scalar::all(0), cv::Scalar::all(256));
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

// Saved as the library saves containers: a file that exists is replaced only
// by a complete new one, so a write that fails (a full disk) loses neither.
Failure writeAll(const std::string& path, std::vector<uchar>& bytes) {
    const CorvalBytes file{std::shared_ptr<char>(std::shared_ptr<void>(),
                                                 reinterpret_cast<char*>(bytes.data())),
                           bytes.size()};
    CorvalCodecs codecs({defaultCodecLetter(), 1});
    if (const auto code = codecs.save(onDisk(path).c_str(), file); code != CorvalCodecs::Ok)
        return libraryFailure(path, code);
    return {};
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
