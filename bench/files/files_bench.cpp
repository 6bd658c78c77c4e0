// save and load of a 24 MiB container (a 4096 x 2048 x 3 BMP) in a scratch
// folder below the working folder, or below $CORVAL_BENCH_FOLDER to measure
// another file system: saved over a file with one name (replaced by a new
// file) and over one with a second name (written in place, under the file's
// lock), and loaded. Every save flushes to the disk, so the figures are the
// disk's as much as the library's.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include "CorvalCodecs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCols = 4096;
constexpr int kRows = 2048;

const CorvalBytes& container() {
    static const CorvalBytes bytes = [] {
        cv::Mat image(kRows, kCols, CV_8UC3);
        cv::randu(image, 0, 256);
        CorvalBytes encoded;
        CorvalCodecs({'b', 1}).encode(image, encoded);
        return encoded;
    }();
    return bytes;
}

fs::path scratchFolder() {
    const char* configured = std::getenv("CORVAL_BENCH_FOLDER");
    const fs::path base = configured && *configured ? fs::path(configured) : fs::current_path();
    const fs::path folder = base / ("files-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

enum class Target { OneName, SecondName };

void BM_Save(benchmark::State& state, Target target) {
    const fs::path folder = scratchFolder();
    const fs::path path = folder / "c.brvl";
    CorvalCodecs codecs({'b', 1});
    if (codecs.save(path.c_str(), container()) != CorvalCodecs::Ok) {
        state.SkipWithError("the first save failed");
        return;
    }
    if (target == Target::SecondName)
        fs::create_hard_link(path, folder / "second-name");
    for (auto _ : state)
        if (codecs.save(path.c_str(), container()) != CorvalCodecs::Ok)
            state.SkipWithError("a save failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(container().size));
    fs::remove_all(folder);
}

void BM_Load(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    const fs::path path = folder / "c.brvl";
    CorvalCodecs codecs({'b', 1});
    codecs.save(path.c_str(), container());
    for (auto _ : state) {
        CorvalBytes bytes;
        if (codecs.load(path.c_str(), bytes) != CorvalCodecs::Ok)
            state.SkipWithError("a load failed");
        benchmark::DoNotOptimize(bytes.data.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(container().size));
    fs::remove_all(folder);
}

BENCHMARK_CAPTURE(BM_Save, replaced, Target::OneName)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, in_place, Target::SecondName)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
