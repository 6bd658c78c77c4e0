// Calls the library alone: its own dependencies (Journal) are the library's to
// find, not this program's.
#include <cstdio>

#include "CorvalCodecs.h"

int main() {
    const cv::Mat image(6, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    CorvalCodecs codecs({'q', 2});
    CorvalBytes container;
    cv::Mat restored;
    CorvalCodecs::ErrorCode code = codecs.encode(image, container);
    if (code == CorvalCodecs::Ok)
        code = codecs.decode(restored, container);
    std::printf("%s\n", toString(code));
    return code == CorvalCodecs::Ok && cv::norm(image, restored, cv::NORM_INF) == 0 ? 0 : 1;
}
