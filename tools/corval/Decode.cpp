#include <opencv2/imgcodecs.hpp>

#include "Commands.h"
#include "CorvalCodecs.h"
#include "Text.h"

namespace corval::tool {

ExitStatus runDecode(const DecodeOptions& options, std::ostream& out) {
    // Checked first, so a typo in OUT costs no decoding.
    if (!cv::haveImageWriter(options.output))
        throw UsageError(options.output + ": OpenCV writes no image format with this suffix");
    if (isSameFile(options.input, options.output))
        throw UsageError("IN and OUT are one file; decoding would overwrite the container");
    CorvalCodecs codecs({'q', options.threads});
    cv::Mat image;
    if (const auto code = codecs.read(options.input.c_str(), image); code != CorvalCodecs::Ok) {
        complain("decode " + options.input + ": " + toString(code));
        return kOperationFailed;
    }
    if (!cv::imwrite(options.output, image)) {
        complain("decode " + options.input + ": cannot write " + options.output);
        return kOperationFailed;
    }
    out << options.output << ": " << geometry(image.cols, image.rows, image.channels())
        << ", from " << options.input << '\n';
    return kSuccess;
}

} // namespace corval::tool
