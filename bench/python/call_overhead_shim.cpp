// One encode and one decode of an image through the public API, as a C++
// application makes them, each timed on its own: the C++ side of
// call_overhead.py, which loads this with ctypes.
#include <chrono>
#include <cstdint>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"

#ifdef _WIN32
#define CORVAL_SHIM_API extern "C" __declspec(dllexport)
#else
#define CORVAL_SHIM_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

// pixels: rows x cols x channels bytes, packed. Returns 0, or the failing
// call's result code.
CORVAL_SHIM_API int corval_time_calls(
    const unsigned char* pixels, int rows, int cols, int channels, int codec, int threads,
    double* encode_us, double* decode_us) {
    const cv::Mat image(rows, cols, CV_MAKETYPE(CV_8U, channels), const_cast<unsigned char*>(pixels));
    CorvalCodecs codecs({codec, threads});
    CorvalBytes container;
    auto start = Clock::now();
    if (const auto code = codecs.encode(image, container); code != CorvalCodecs::Ok)
        return code;
    *encode_us = microsecondsSince(start);
    cv::Mat restored;
    start = Clock::now();
    if (const auto code = codecs.decode(restored, container); code != CorvalCodecs::Ok)
        return code;
    *decode_us = microsecondsSince(start);
    return 0;
}
