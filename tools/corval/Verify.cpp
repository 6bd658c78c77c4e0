#include "Commands.h"
#include "CorvalCodecs.h"
#include "ImageCompare.h"
#include "Text.h"

namespace corval::tool {

namespace {

std::string layoutOf(const cv::Mat& image) {
    return geometry(image.cols, image.rows, image.channels());
}

ExitStatus compareWithOriginal(const VerifyOptions& options, const cv::Mat& decoded,
                               std::ostream& out) {
    const InputImage original = readInputImage(options.original, options.color);
    if (original.image.empty()) {
        complain(options.original + ": " + original.problem);
        return kOperationFailed;
    }
    const std::string verdict = options.input + " differs from " + options.original;
    if (!sameLayout(decoded, original.image)) {
        complain(verdict + ": " + layoutOf(decoded) + " against " + layoutOf(original.image));
        return kOperationFailed;
    }
    if (const PixelDifference difference = differingPixels(decoded, original.image);
        difference.pixels > 0) {
        complain(formatted("%s in %s of %s pixels, first at x %d, y %d", verdict.c_str(),
                           groupedDigits(difference.pixels).c_str(),
                           groupedDigits(decoded.total()).c_str(), difference.first.x,
                           difference.first.y));
        return kOperationFailed;
    }
    out << options.input << " matches " << options.original << ": " << layoutOf(decoded)
        << ", every pixel equal\n";
    return kSuccess;
}

} // namespace

ExitStatus runVerify(const VerifyOptions& options, std::ostream& out) {
    CorvalCodecs codecs({'q', options.threads});
    cv::Mat decoded;
    if (const auto code = codecs.read(options.input.c_str(), decoded); code != CorvalCodecs::Ok) {
        complain("verify " + options.input + ": " + toString(code));
        return kOperationFailed;
    }
    if (!options.original.empty())
        return compareWithOriginal(options, decoded, out);
    out << options.input << ": decodes to " << layoutOf(decoded) << '\n';
    return kSuccess;
}

} // namespace corval::tool
