// save and load of a 24 MiB container (a 4096 x 2048 x 3 BMP) and of a
// 12 KiB one (64 x 64 x 3), where what a call costs besides its bytes shows,
// in a scratch folder below the working folder, or below
// $CORVAL_BENCH_FOLDER to measure another file system: saved over a file
// with one name (replaced by a new file) and over one with a second name
// (written in place, under the file's lock), and loaded (under a shared
// lock). Every save flushes to the disk, so the figures are the disk's as
// much as the library's.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include "CorvalCodecs.h"

namespace fs = std::filesystem;

namespace {

enum class Size { Large, Small };

CorvalBytes encodedNoise(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::randu(image, 0, 256);
    CorvalBytes encoded;
    CorvalCodecs({'b', 1}).encode(image, encoded);
    return encoded;
}

const CorvalBytes& container(Size size) {
    static const CorvalBytes large = encodedNoise(2048, 4096);
    static const CorvalBytes small = encodedNoise(64, 64);
    return size == Size::Large ? large : small;
}

fs::path scratchFolder() {
    const char* configured = std::getenv("CORVAL_BENCH_FOLDER");
    const fs::path base = configured && *configured ? fs::path(configured) : fs::current_path();
    const fs::path folder = base / ("files-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

enum class Target { OneName, SecondName };

void BM_Save(benchmark::State& state, Target target, Size size) {
    const CorvalBytes& bytes = container(size);
    const fs::path folder = scratchFolder();
    const fs::path path = folder / "c.brvl";
    CorvalCodecs codecs({'b', 1});
    if (codecs.save(path.c_str(), bytes) != CorvalCodecs::Ok) {
        state.SkipWithError("the first save failed");
        return;
    }
    if (target == Target::SecondName)
        fs::create_hard_link(path, folder / "second-name");
    for (auto _ : state)
        if (codecs.save(path.c_str(), bytes) != CorvalCodecs::Ok)
            state.SkipWithError("a save failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size));
    fs::remove_all(folder);
}

void BM_Load(benchmark::State& state, Size size) {
    const fs::path folder = scratchFolder();
    const fs::path path = folder / "c.brvl";
    CorvalCodecs codecs({'b', 1});
    codecs.save(path.c_str(), container(size));
    for (auto _ : state) {
        CorvalBytes bytes;
        if (codecs.load(path.c_str(), bytes) != CorvalCodecs::Ok)
            state.SkipWithError("a load failed");
        benchmark::DoNotOptimize(bytes.data.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(container(size).size));
    fs::remove_all(folder);
}

constexpr auto kMs = benchmark::kMillisecond;
constexpr auto kUs = benchmark::kMicrosecond;
BENCHMARK_CAPTURE(BM_Save, replaced_24MiB, Target::OneName, Size::Large)->Unit(kMs)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, in_place_24MiB, Target::SecondName, Size::Large)->Unit(kMs)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, 24MiB, Size::Large)->Unit(kMs)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, replaced_12KiB, Target::OneName, Size::Small)->Unit(kUs)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, in_place_12KiB, Target::SecondName, Size::Small)->Unit(kUs)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, 12KiB, Size::Small)->Unit(kUs)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
