// Sharded encode/decode against one cv::imencode/cv::imdecode of the same
// 4000 x 3000 image, in MB/s of raw pixels.
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "CorvalCodecs.h"

namespace {

// Each benchmark reads its codec letter, channel count and, for the engine pair, thread count from
// state.range in the order engineArguments and singleArguments register them, so the two sides
// have to change together. The images come from imageWith, which builds them once for all the
// benchmarks. Codec objects and the encoded input for decoding are made before the timed loop; the
// throughput and the check of the decoded pixels come after it.
constexpr int kCols = 4000;
constexpr int kRows = 3000;

// $CORVAL_CORPUS, else the build's CORVAL_BENCH_CORPUS; empty for none.
std::string corpusFolder() {
    // A variable that is set but empty counts as unset: it falls back on the build's folder and
    // does not switch the corpus off.
    const char* configured = std::getenv("CORVAL_CORPUS");
    return configured && *configured ? configured : CORVAL_DEFAULT_CORPUS;
}

// Empty without a corpus.
std::string photoPath() {
    const std::string folder = corpusFolder();
    return folder.empty() ? folder : folder + "/photo_large/picos_3264x2448.png";
}

cv::Mat corpusPhoto(int channels) {
    const std::string path = photoPath();
    return path.empty() ? cv::Mat()
                        : cv::imread(path, channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
}

// A real photograph tiled up to 4000 x 3000, or, without the corpus, a
// generated image with gradients and noise.
cv::Mat benchImage(int channels) {
    const cv::Mat photo = corpusPhoto(channels);
    // Two by two copies of a 3264 x 2448 photo make 6528 x 4896, enough for the cut; a photo under
    // 2000 x 1500 would leave the rectangle outside and throw. The clone packs the rows and lets
    // the larger tiling go.
    if (!photo.empty())
        return cv::repeat(photo, 2, 2)(cv::Rect(0, 0, kCols, kRows)).clone();
    cv::Mat image(kRows, kCols, CV_MAKETYPE(CV_8U, channels));
    // The upper bound is exclusive, so the noise ends at 31; the ramp adds at most 199, and the
    // sum of 230 stays clear of saturation at 255.
    cv::randu(image, 0, 32);
    for (int y = 0; y < kRows; ++y)
        image.row(y) += cv::Scalar::all(y % 200);
    return image;
}

const cv::Mat& imageWith(int channels) {
    // The first call builds both images, whichever it asks for, so callers fetch theirs before the
    // timed loop.
    static const cv::Mat gray = benchImage(1);
    static const cv::Mat colour = benchImage(3);
    return channels == 1 ? gray : colour;
}

const char* extensionOf(std::int32_t letter) { return letter == 'p' ? ".png" : ".bmp"; }

void reportThroughput(benchmark::State& state, const cv::Mat& image) {
    // A colour image holds 4000 x 3000 x 3 = 36,000,000 bytes, so 10 iterations in 0.5 s give 720
    // MB/s. kIsRate does the division by time.
    const double bytes = static_cast<double>(image.total() * image.elemSize());
    state.counters["MB/s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Arguments: codec letter, channels, threads.
void EngineEncode(benchmark::State& state) {
    const auto letter = static_cast<std::int32_t>(state.range(0));
    const cv::Mat& image = imageWith(static_cast<int>(state.range(1)));
    CorvalCodecs codecs({letter, static_cast<std::int32_t>(state.range(2))});
    for (auto _ : state) {
        // Declared inside the loop, so allocating and freeing the output is timed, as it is for
        // the vector in SingleImencode.
        CorvalBytes container;
        if (codecs.encode(image, container) != CorvalCodecs::Ok)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(container.data.get());
    }
    reportThroughput(state, image);
}

void EngineDecode(benchmark::State& state) {
    const auto letter = static_cast<std::int32_t>(state.range(0));
    const cv::Mat& image = imageWith(static_cast<int>(state.range(1)));
    CorvalCodecs codecs({letter, static_cast<std::int32_t>(state.range(2))});
    CorvalBytes container;
    if (codecs.encode(image, container) != CorvalCodecs::Ok)
        state.SkipWithError("encode failed");
    cv::Mat restored;  // kept across iterations: decode replaces its buffer every call
    for (auto _ : state) {
        if (codecs.decode(restored, container) != CorvalCodecs::Ok)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(restored.data);
    }
    // The largest difference must be 0, as the round trip has to be lossless. Only the last
    // iteration's image is compared.
    if (cv::norm(restored, image, cv::NORM_INF) != 0)
        state.SkipWithError("decoded image differs");
    reportThroughput(state, image);
}

// Arguments: codec letter, channels.
void SingleImencode(benchmark::State& state) {
    const cv::Mat& image = imageWith(static_cast<int>(state.range(1)));
    const char* extension = extensionOf(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<uchar> file;
        cv::imencode(extension, image, file);
        benchmark::DoNotOptimize(file.data());
    }
    reportThroughput(state, image);
}

void SingleImdecode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(1));
    const cv::Mat& image = imageWith(channels);
    std::vector<uchar> file;
    cv::imencode(extensionOf(static_cast<std::int32_t>(state.range(0))), image, file);
    cv::Mat restored;  // kept across iterations, as in the engine's loop
    for (auto _ : state) {
        // The flag follows the channel count: IMREAD_COLOR would expand a gray file to three
        // channels and write three times the bytes that are counted.
        restored = cv::imdecode(file, channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(restored.data);
    }
    reportThroughput(state, image);
}

// 1, 2, 4, 8 (the team the PNG speed-up target is set for) and all cores.
std::vector<std::int64_t> threadCounts() {
    const auto all = static_cast<std::int64_t>(std::thread::hardware_concurrency());
    std::vector<std::int64_t> counts;
    // The strict comparison keeps the core count from appearing twice: 8 cores give 1, 2, 4, 8 and
    // 6 cores give 1, 2, 4, 6.
    for (const std::int64_t threads : {1, 2, 4, 8})
        if (threads < all)
            counts.push_back(threads);
    counts.push_back(all);
    return counts;
}

void engineArguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"codec", "channels", "threads"});
    for (const std::int64_t letter : {'p', 'b'})
        for (const std::int64_t channels : {3, 1})
            for (const std::int64_t threads : threadCounts())
                bench->Args({letter, channels, threads});
}

void singleArguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"codec", "channels"});
    for (const std::int64_t letter : {'p', 'b'})
        for (const std::int64_t channels : {3, 1})
            bench->Args({letter, channels});
}

// Real time, because the main thread's CPU time would leave out the work of the rest of the team.
BENCHMARK(EngineEncode)->Apply(engineArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SingleImencode)->Apply(singleArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EngineDecode)->Apply(engineArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SingleImdecode)->Apply(singleArguments)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.starts_with("model name"))
            return line.substr(line.find(':') + 2);
    return "unknown";
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("hardware_concurrency", std::to_string(std::thread::hardware_concurrency()));
    // Tries to open the file, so a corpus folder that lacks this photo is also reported as
    // generated.
    const bool from_corpus = std::ifstream(photoPath()).good();
    benchmark::AddCustomContext("image", "4000 x 3000, " + (from_corpus ? "tiled from " + photoPath()
                                                                        : std::string("generated")));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
