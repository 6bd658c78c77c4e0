// Round trips (encode and decode) of small images per second, with every
// operation logging as it does in an application, at 1 and 8 caller threads
// of one shard thread each; and the sink alone, in lines per second. Built
// twice: log_bench with the real sink, log_bench_stubbed with one that drops
// every line. The QOI codec prints a line per shard: send standard output to
// /dev/null and the report elsewhere, e.g.
//   log_bench --benchmark_out=/dev/stderr --benchmark_out_format=console >/dev/null
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "CorvalCodecs.h"
#include "Journal.h"

namespace {

cv::Mat smallImage(int side) {
    cv::Mat image(side, side, CV_8UC3);
    cv::randu(image, 0, 64);
    return image;
}

// Arguments: codec letter, image side.
void RoundTrip(benchmark::State& state) {
    const cv::Mat image = smallImage(static_cast<int>(state.range(1)));
    CorvalCodecs codecs({static_cast<std::int32_t>(state.range(0)), 1});
    for (auto _ : state) {
        CorvalBytes container;
        cv::Mat restored;
        if (codecs.encode(image, container) != CorvalCodecs::Ok ||
            codecs.decode(restored, container) != CorvalCodecs::Ok) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(restored.data);
    }
    state.counters["trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RoundTrip)
    ->ArgsProduct({{'b', 'q'}, {64, 256}})
    ->ArgNames({"codec", "side"})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

#ifndef CORVAL_LOG_STUBBED
// A line of the length a facade line has, through the library's own put,
// whose relative path the sink takes against the working folder, read again
// at most once a millisecond.
void SinkLines(benchmark::State& state) {
    const std::string message = "Image size: 256 x 256 x 3 channels, Sharding: 1";
    for (auto _ : state)
        Journal::put("encode", message);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SinkLines)->Threads(1)->Threads(8)->UseRealTime();

// The same lines into a log that cannot be opened (a file stands where its
// folder should be): a failing log must cost no more than a working one.
void SinkLinesUnwritable(benchmark::State& state) {
    const std::string blocker = "log-bench-blocker";
    if (state.thread_index() == 0)
        std::ofstream(blocker) << "not a folder\n";
    const std::string file = blocker + "/CorvalCodecs.log";
    const std::string message = "Image size: 256 x 256 x 3 channels, Sharding: 1";
    for (auto _ : state)
        Journal::put(file, "encode", message);
    Journal::sync();
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SinkLinesUnwritable)->Threads(1)->Threads(8)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
