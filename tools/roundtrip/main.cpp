// Encodes an image into a container file, reads it back and checks that every
// pixel survived: the smallest end-to-end use of the library.
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "CorvalCodecs.h"

// Exits with 0 for an exact round trip, 1 for wrong arguments or an unreadable image, and 2 when
// the library reports an error or the pixels differ.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUT.qrvl|OUT.prvl|OUT.brvl\n", argv[0]);
        return 1;
    }
    // Unchanged keeps the file's own depth and channels, where the default would convert to 8-bit
    // BGR before the test begins.
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (image.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::size_t length = std::char_traits<char>::length(argv[2]);
    // The fourth character from the end picks the codec: "out.prvl" has 8 characters, and index 4
    // is 'p'. Names under 4 characters fall back to 'q'.
    const char letter = length >= 4 ? argv[2][length - 4] : 'q';
    CorvalCodecs codecs({letter, -1});

    if (const auto code = codecs.write(argv[2], image); code != CorvalCodecs::Ok) {
        std::fprintf(stderr, "write %s: %s\n", argv[2], toString(code));
        return 2;
    }
    cv::Mat restored;
    if (const auto code = codecs.read(argv[2], restored); code != CorvalCodecs::Ok) {
        std::fprintf(stderr, "read %s: %s\n", argv[2], toString(code));
        return 2;
    }
    // Size and type come first because cv::norm throws on arrays that do not match. NORM_INF is
    // the largest absolute difference, so 0 means every value is equal.
    const bool same = restored.size() == image.size() && restored.type() == image.type() &&
                      cv::norm(restored, image, cv::NORM_INF) == 0;
    std::printf("%s: %d x %d x %d, %d threads, round trip %s\n", argv[2], image.cols, image.rows,
                image.channels(), codecs.params().threads, same ? "exact" : "DIFFERS");
    return same ? 0 : 2;
}
