// Uses only the installed headers and OpenCV, as an application would.
#include <cstdio>

#include "CorvalCodecs.h"
#include "CorvalPreprocessor.h"
#include "Journal.h"

int main() {
    CorvalCodecs codecs({'p', 2});
    cv::Mat image(4, 4, CV_8UC1, cv::Scalar(7));
    CorvalPreprocessor({}).process(image);
    Journal::put("consumer", "linked");
    Journal::sync();
    std::printf("threads %d, %s\n", codecs.params().threads, toString(CorvalCodecs::Ok));
    return codecs.params().threads == 2 ? 0 : 1;
}
