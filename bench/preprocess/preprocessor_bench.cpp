/*
 * Measures how long it takes to clamp the colour channels of a 12-megapixel image, once through
 * CorvalPreprocessor and once through a cv::max and cv::min pair. Each benchmark builds the same
 * noise image before its timed loop and hands that one image to every iteration, with limits taken
 * from the same two scalars. Throughput follows from the image's byte count, and main records
 * processor, thread counts and image format as context before the benchmarks run.
 */
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "CorvalPreprocessor.h"

namespace {

constexpr int kRows = 3000;
constexpr int kCols = 4000;

cv::Mat noiseImage() {
    cv::Mat image(kRows, kCols, CV_8UC3);
    // The fixed seed gives both benchmarks the same pixels; the upper bound 256 is exclusive, so
    // values run from 0 to 255.
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Same bounds for both benchmarks: blue, green, red.
const cv::Scalar kLower(10, 20, 30);
const cv::Scalar kUpper(240, 230, 220);

CorvalPreprocessor::MinMaxPixel benchLimits() {
    CorvalPreprocessor::MinMaxPixel limits;
    limits.minBlue = static_cast<int>(kLower[0]);
    limits.minGreen = static_cast<int>(kLower[1]);
    limits.minRed = static_cast<int>(kLower[2]);
    limits.maxBlue = static_cast<int>(kUpper[0]);
    limits.maxGreen = static_cast<int>(kUpper[1]);
    limits.maxRed = static_cast<int>(kUpper[2]);
    return limits;
}

void reportThroughput(benchmark::State& state, const cv::Mat& image) {
    // One iteration counts 3000 x 4000 x 3 = 36,000,000 bytes.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(image.total() * image.elemSize()));
}

// Includes the seven log lines of every call, which the library writes to the
// working folder's log file.
void BM_Process(benchmark::State& state) {
    cv::Mat image = noiseImage();
    CorvalPreprocessor preprocessor({benchLimits()});
    for (auto _ : state) {
        preprocessor.process(image);
        benchmark::DoNotOptimize(image.data);
        benchmark::ClobberMemory();
    }
    reportThroughput(state, image);
}
BENCHMARK(BM_Process)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two-pass clamp, for comparison with the three passes of process.
void BM_MinMaxPair(benchmark::State& state) {
    cv::Mat image = noiseImage();
    for (auto _ : state) {
        // The result goes back into image, so from the second iteration on the values already lie
        // within the bounds and both passes rewrite them unchanged.
        cv::max(image, kLower, image);
        cv::min(image, kUpper, image);
        benchmark::DoNotOptimize(image.data);
        benchmark::ClobberMemory();
    }
    reportThroughput(state, image);
}
BENCHMARK(BM_MinMaxPair)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    // The value starts two characters past the colon, after the space; a missing file or entry
    // ends the loop and yields "unknown".
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

} // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("hardware_concurrency",
                                std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("opencv_threads (default)", std::to_string(cv::getNumThreads()));
    benchmark::AddCustomContext("image", std::to_string(kCols) + "x" + std::to_string(kRows) + " CV_8UC3");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
