// A 640 x 480 x 3 QOI encode through corval_encode against the same encode
// through CorvalCodecs::encode: as two benchmarks whose repetitions are
// interleaved at random (the summary gives the C call's median over the C++
// call's), and as one that alternates the two calls call by call. Flags such
// as --benchmark_repetitions change the defaults.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "CorvalCodecs.h"
#include "corval.h"

namespace {

constexpr int kCols = 640;
constexpr int kRows = 480;

// $CORVAL_CORPUS, else the build's CORVAL_BENCH_CORPUS; empty for none.
std::string photoPath() {
    const char* configured = std::getenv("CORVAL_CORPUS");
    const std::string folder = configured && *configured ? configured : CORVAL_DEFAULT_CORPUS;
    return folder.empty() ? folder : folder + "/photo/baboon.png";
}

// A photograph cut to 640 x 480 or, without the corpus, gradients with noise.
cv::Mat benchImage() {
    const std::string path = photoPath();
    const cv::Mat photo = path.empty() ? cv::Mat() : cv::imread(path, cv::IMREAD_COLOR);
    if (!photo.empty())
        return cv::repeat(photo, 2, 2)(cv::Rect(0, 0, kCols, kRows)).clone();
    cv::Mat image(kRows, kCols, CV_8UC3);
    cv::randu(image, 0, 32);
    for (int y = 0; y < kRows; ++y)
        image.row(y) += cv::Scalar::all(y % 200);
    return image;
}

const cv::Mat& image() {
    static const cv::Mat made = benchImage();
    return made;
}

bool cppEncode(CorvalCodecs& codecs) {
    CorvalBytes container;
    const bool encoded = codecs.encode(image(), container) == CorvalCodecs::Ok;
    benchmark::DoNotOptimize(container.data.get());
    return encoded;
}

bool cEncode(const corval_params& params) {
    const corval_image descriptor{image().data, image().cols, image().rows, image().step[0], image().channels()};
    void* container = nullptr;
    std::uint64_t size = 0;
    const bool encoded = corval_encode(params, &descriptor, &container, &size) == CORVAL_OK;
    benchmark::DoNotOptimize(container);
    corval_free(container);
    return encoded;
}

void CppEncode(benchmark::State& state) {
    CorvalCodecs codecs({'q', static_cast<std::int32_t>(state.range(0))});
    for (auto _ : state)
        if (!cppEncode(codecs))
            state.SkipWithError("encode failed");
}

void CEncode(benchmark::State& state) {
    const corval_params params{'q', static_cast<std::int32_t>(state.range(0))};
    for (auto _ : state)
        if (!cEncode(params))
            state.SkipWithError("encode failed");
}

template <class Call>
double microsecondsOf(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    if (!call())
        std::abort();  // a failed encode would time nothing worth reporting
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Each iteration makes one call of each kind, the first alternating, so the
// two meet the same moments of a busy machine; the counters are their
// medians and the C call's excess over the C++ call's in per cent.
void PairedEncode(benchmark::State& state) {
    const auto threads = static_cast<std::int32_t>(state.range(0));
    CorvalCodecs codecs({'q', threads});
    const corval_params params{'q', threads};
    std::vector<double> c_times;
    std::vector<double> cpp_times;
    for (auto _ : state) {
        const bool c_first = c_times.size() % 2 == 0;
        if (c_first)
            c_times.push_back(microsecondsOf([&] { return cEncode(params); }));
        cpp_times.push_back(microsecondsOf([&] { return cppEncode(codecs); }));
        if (!c_first)
            c_times.push_back(microsecondsOf([&] { return cEncode(params); }));
    }
    const double c = median(c_times);
    const double cpp = median(cpp_times);
    state.counters["C_us"] = c;
    state.counters["Cpp_us"] = cpp;
    state.counters["C_over_Cpp_pct"] = (c / cpp - 1) * 100;
}

BENCHMARK(CppEncode)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(CEncode)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PairedEncode)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console report, then for each thread count the C call's median real
// time against the C++ call's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.args][run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [args, by_function] : medians_) {
            const auto cpp = by_function.find("CppEncode");
            const auto c = by_function.find("CEncode");
            if (cpp == by_function.end() || c == by_function.end())
                continue;
            GetOutputStream() << args << ": C " << c->second << " us, C++ " << cpp->second
                              << " us, C / C++ - 1 = " << (c->second / cpp->second - 1) * 100 << " %\n";
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> medians_;
};

// Takes the QOI codec's standard-output lines and drops them.
class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

std::string firstLine(const char* path, const std::string& starting = "") {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(starting))
            return starting.empty() ? line : line.substr(line.find(':') + 2);
    return "unknown";
}

} // namespace

int main(int argc, char** argv) {
    // Defaults first, so that the caller's flags win.
    std::vector<char*> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=30", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"};
    for (std::string& flag : defaults)
        args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::AddCustomContext("cpu_model", firstLine("/proc/cpuinfo", "model name"));
    benchmark::AddCustomContext("hardware_concurrency", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("load_average_at_start", firstLine("/proc/loadavg"));
    benchmark::AddCustomContext("image", std::string("640 x 480 x 3, ") +
                                             (photoPath().empty() ? "generated" : "cut from " + photoPath()));
    // The QOI codec's own lines go to std::cout; the report keeps the real one.
    std::ostream report(std::cout.rdbuf());
    Discard discard;
    std::cout.rdbuf(&discard);
    RatioReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.rdbuf(report.rdbuf());
    benchmark::Shutdown();
    std::fprintf(stderr, "load average at the end: %s\n", firstLine("/proc/loadavg").c_str());
    return 0;
}
