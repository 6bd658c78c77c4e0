// Times encode and decode of one image file through the public API, one call
// at a time, and writes every call's microseconds as JSON for call_overhead.py
// (standard output carries the QOI codec's lines):
//   call_overhead_bench IMAGE CODEC THREADS RUNS OUT.json
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "CorvalCodecs.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void writeSeries(std::FILE* out, const char* name, const std::vector<double>& values) {
    std::fprintf(out, "\"%s\": [", name);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::fprintf(out, "%s%.3f", i ? ", " : "", values[i]);
    std::fprintf(out, "]");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: call_overhead_bench IMAGE CODEC THREADS RUNS OUT.json\n");
        return 1;
    }
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (image.empty()) {
        std::fprintf(stderr, "call_overhead_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    CorvalCodecs codecs({argv[2][0], std::atoi(argv[3])});
    const int runs = std::atoi(argv[4]);
    std::vector<double> encodes, decodes;
    for (int run = 0; run < runs; ++run) {
        CorvalBytes container;
        auto start = Clock::now();
        if (codecs.encode(image, container) != CorvalCodecs::Ok)
            return 2;
        encodes.push_back(microsecondsSince(start));
        cv::Mat restored;
        start = Clock::now();
        if (codecs.decode(restored, container) != CorvalCodecs::Ok)
            return 2;
        decodes.push_back(microsecondsSince(start));
    }
    std::FILE* out = std::fopen(argv[5], "w");
    if (!out) {
        std::fprintf(stderr, "call_overhead_bench: cannot write %s\n", argv[5]);
        return 2;
    }
    std::fprintf(out, "{");
    writeSeries(out, "encode_us", encodes);
    std::fprintf(out, ", ");
    writeSeries(out, "decode_us", decodes);
    std::fprintf(out, "}\n");
    return std::fclose(out) == 0 ? 0 : 2;
}
