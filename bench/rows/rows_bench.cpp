// decodeRows against decode: bands of 1, 16 and 256 rows, inside one shard
// and across a shard border, of a 4000 x 3000 colour photo in 8 and 32
// shards and of a 20000 x 20000 gray image in 64, QOI and PNG, on one thread
// and on every core. Beside each band, "Alone" decodes a container that holds
// only the shards the band touches: what those shards cost by themselves.
//
// Counters: shards (read), faults (minor page faults a call), peak_MB (resident memory the call adds at its
// peak, over the container already in memory) and peak_of_image (the same
// over the image's raw bytes).
//
//   rows_bench [--benchmark_filter=...]   CORVAL_CORPUS=DIR for the photo
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "../latency/BenchSupport.h"
#include "CorvalCodecs.h"
#include "common/OwnedBytes.h"
#include "container/ContainerReader.h"

namespace {

using namespace corval::bench;
using corval::ContainerHeader;
using corval::ContainerLayout;

struct Case {
    const char* name;
    int cols;
    int rows;
    int channels;
    int shards;  // the encode's thread count, which sets them
};

const Case kCases[] = {
    {"photo8", 4000, 3000, 3, 8},
    {"photo32", 4000, 3000, 3, 32},
    {"gray64", 20000, 20000, 1, 64},
};

// The corpus photo tiled to the case's size, or gradients with noise.
cv::Mat imageOf(const Case& c) { return photoOfShape({c.cols, c.rows, c.channels}); }

const CorvalBytes& containerOf(const Case& c, char letter) {
    static std::map<std::string, CorvalBytes> made;
    const std::string key = std::string(c.name) + letter;
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    CorvalBytes container;
    if (CorvalCodecs({letter, c.shards}).encode(imageOf(c), container) != CorvalCodecs::Ok)
        std::abort();
    return made.emplace(key, container).first->second;
}

ContainerLayout layoutOf(const CorvalBytes& container) {
    return corval::readContainer(container.data.get(), container.size).layout;
}

enum class Placement { Inside, Across };

struct Band {
    std::int32_t first;
    std::int32_t end;
};

// Inside: centred in a middle shard (from its first row when it is too
// short). Across: centred on the border before that shard.
Band bandOf(const ContainerLayout& layout, std::int32_t rows, Placement placement) {
    const corval::ShardLayout& shard = layout.shards[layout.shards.size() / 2];
    std::int32_t first = shard.first_row - rows / 2;
    if (placement == Placement::Inside)
        first = shard.first_row + std::max(0, (shard.rows - rows) / 2);
    return {first, first + rows};
}

struct ShardSpan {
    std::size_t first;
    std::size_t end;
};

ShardSpan shardsOf(const ContainerLayout& layout, Band band) {
    ShardSpan span{layout.shards.size(), 0};
    for (std::size_t i = 0; i < layout.shards.size(); ++i) {
        const corval::ShardLayout& shard = layout.shards[i];
        if (shard.first_row < band.end && shard.first_row + shard.rows > band.first) {
            span.first = std::min(span.first, i);
            span.end = i + 1;
        }
    }
    return span;
}

// A container of only the shards in span, their payloads as they are.
CorvalBytes containerOfShards(const CorvalBytes& container, const ContainerLayout& layout, ShardSpan span) {
    ContainerHeader header;
    header.magic[1] = static_cast<char>(layout.codec_letter);
    header.cols = layout.cols;
    header.channels = layout.channels;
    header.shards = static_cast<std::int32_t>(span.end - span.first);
    std::uint64_t payloads = 0;
    for (std::size_t i = span.first; i < span.end; ++i) {
        header.starts.push_back(header.rows);
        header.sizes.push_back(layout.shards[i].payload_size);
        header.rows += layout.shards[i].rows;
        payloads += layout.shards[i].payload_size;
    }
    CorvalBytes alone = corval::ownedBytes(header.byte_size() + payloads);
    char* cursor = alone.data.get();
    header.serialize(cursor);
    for (std::size_t i = span.first; i < span.end; ++i) {
        std::memcpy(cursor, container.data.get() + layout.shards[i].payload_offset, layout.shards[i].payload_size);
        cursor += layout.shards[i].payload_size;
    }
    return alone;
}

// Runs call in the benchmark's loop and reports the resident memory it adds
// at its peak: the high-water mark restarts from the resident size before
// the loop, once the memory earlier runs freed went back to the system.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

template <class Call>
void runMeasured(benchmark::State& state, const Case& c, Call&& call) {
    malloc_trim(0);
    const long base_kib = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    const long faults = minorFaults();
    for (auto _ : state)
        if (!call())
            state.SkipWithError("decode failed");
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - faults),
                                                  benchmark::Counter::kAvgIterations);
    const double added = static_cast<double>(statusKiB("VmHWM:") - base_kib) * 1024.0;
    const double raw = static_cast<double>(c.cols) * c.rows * c.channels;
    state.counters["peak_MB"] = added / 1e6;
    state.counters["peak_of_image"] = added / raw;
}

void fullDecode(benchmark::State& state, const Case& c, char letter, int threads) {
    const CorvalBytes& container = containerOf(c, letter);
    CorvalCodecs codecs({letter, threads});
    runMeasured(state, c, [&] {
        cv::Mat image;
        return codecs.decode(image, container) == CorvalCodecs::Ok;
    });
    state.counters["shards"] = static_cast<double>(layoutOf(container).shards.size());
}

void bandRead(benchmark::State& state, const Case& c, char letter, int threads, std::int32_t rows,
              Placement placement) {
    const CorvalBytes& container = containerOf(c, letter);
    const ContainerLayout layout = layoutOf(container);
    const Band band = bandOf(layout, rows, placement);
    CorvalCodecs codecs({letter, threads});
    runMeasured(state, c, [&] {
        cv::Mat image;
        return codecs.decodeRows(image, container, band.first, band.end) == CorvalCodecs::Ok;
    });
    const ShardSpan span = shardsOf(layout, band);
    state.counters["shards"] = static_cast<double>(span.end - span.first);
}

void shardsAlone(benchmark::State& state, const Case& c, char letter, int threads, std::int32_t rows,
                 Placement placement) {
    const CorvalBytes& container = containerOf(c, letter);
    const ContainerLayout layout = layoutOf(container);
    const ShardSpan span = shardsOf(layout, bandOf(layout, rows, placement));
    const CorvalBytes alone = containerOfShards(container, layout, span);
    CorvalCodecs codecs({letter, threads});
    runMeasured(state, c, [&] {
        cv::Mat image;
        return codecs.decode(image, alone) == CorvalCodecs::Ok;
    });
    state.counters["shards"] = static_cast<double>(span.end - span.first);
}

void registerAll() {
    const int every_core = cores();
    for (const Case& c : kCases)
        for (const char letter : {'q', 'p'})
            for (const int threads : {1, every_core}) {
                std::string suffix = "/";
                suffix += letter;
                suffix += "/t";
                suffix += std::to_string(threads);
                const auto tune = [](benchmark::internal::Benchmark* b) {
                    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
                };
                tune(benchmark::RegisterBenchmark((std::string("Full/") + c.name + suffix).c_str(),
                                                  [&c, letter, threads](benchmark::State& state) {
                                                      fullDecode(state, c, letter, threads);
                                                  }));
                for (const std::int32_t rows : {1, 16, 256})
                    for (const Placement placement : {Placement::Inside, Placement::Across}) {
                        if (rows == 1 && placement == Placement::Across)
                            continue;  // one row lies in one shard
                        const std::string band = std::string(c.name) + "/" + std::to_string(rows) +
                                                 (placement == Placement::Inside ? "/inside" : "/across") + suffix;
                        tune(benchmark::RegisterBenchmark(("Band/" + band).c_str(),
                                                          [&c, letter, threads, rows, placement](benchmark::State& s) {
                                                              bandRead(s, c, letter, threads, rows, placement);
                                                          }));
                        tune(benchmark::RegisterBenchmark(("Alone/" + band).c_str(),
                                                          [&c, letter, threads, rows, placement](benchmark::State& s) {
                                                              shardsAlone(s, c, letter, threads, rows, placement);
                                                          }));
                    }
            }
}

} // namespace

int main(int argc, char** argv) {
    // The report goes to standard output on a stream of its own; the QOI
    // codec's line per shard, written to std::cout, goes nowhere.
    std::ofstream report("/dev/stdout");
    std::cout.rdbuf(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("hardware_concurrency", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("image", std::ifstream(photoPath()).good() ? "tiled from " + photoPath()
                                                                          : std::string("generated"));
    registerAll();
    benchmark::ConsoleReporter console;
    console.SetOutputStream(&report);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
