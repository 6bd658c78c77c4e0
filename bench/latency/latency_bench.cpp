// Per-call latency of encode and decode, median and 95th percentile, for
// small, medium and large images at several thread counts, on the machine as
// it is and again with busy-loop processes on a third of its cores. The
// "x 1 thread" column is the median against the same call on one thread
// under the same load; "team" is how many threads the library ran.
//
//   latency_bench [--threads=1,4,-1] [--codecs=qpb] [--loads=idle,busy]
//                 [--shapes=256x256x1,640x480x3,4000x3000x3] [--busy=N]
#include <cstring>
#include <map>

#include <omp.h>

#include "BenchSupport.h"
#include "CorvalCodecs.h"
#include "container/ContainerHeader.h"
#include "engine/TeamSize.h"

using namespace corval;

namespace {

using namespace corval::bench;

// The order of threads matters: runLoad takes its first entry as the baseline for the ratio
// column. A count of -1 stands for OpenMP's default.
struct Options {
    std::vector<int> threads{1, 4, -1};
    std::string codecs = "qpb";
    std::vector<std::string> loads{"idle", "busy"};
    std::vector<Shape> shapes{{256, 256, 1}, {640, 480, 3}, {4000, 3000, 3}};
    // At least one process even on a small machine: 16 hardware threads give 5, and 2 give 1
    // rather than 0.
    int busy = std::max(1, cores() / 3);
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Without a '=' find returns npos, npos + 1 wraps to 0 and value is the whole argument;
        // every branch that reads value has matched a '=' first.
        const std::string value = arg.substr(arg.find('=') + 1);
        if (arg.starts_with("--threads=")) {
            // A list on the command line replaces the defaults instead of adding to them.
            options.threads.clear();
            for (const std::string& t : split(value))
                options.threads.push_back(std::stoi(t));
        } else if (arg.starts_with("--codecs=")) {
            options.codecs = value;
        } else if (arg.starts_with("--loads=")) {
            options.loads = split(value);
        } else if (arg.starts_with("--shapes=")) {
            options.shapes.clear();
            for (const std::string& s : split(value))
                options.shapes.push_back(parseShape(s));
        } else if (arg.starts_with("--busy=")) {
            options.busy = std::stoi(value);
        } else {
            std::fprintf(stderr, "latency_bench: unknown argument %s\n", argv[i]);
            std::exit(1);
        }
    }
    return options;
}

// Reads the shard count back from the encoded container, for teamOf; 0 when the header does not
// parse.
int shardsOf(const CorvalBytes& container) {
    ContainerHeader header;
    const char* cursor = container.data.get();
    return header.parse(cursor, container.size) ? header.shards : 0;
}

// Computes the team with the library's own teamSize rather than observing it. The size passed is
// that of the raw pixels for decode too, 921,600 bytes for 640x480x3.
int teamOf(int threads, int shards, const cv::Mat& image, char letter, bool encoding) {
    const int requested = threads == -1 ? omp_get_max_threads() : threads;
    return teamSize({requested, shards, image.total() * image.elemSize(),
                     leastBytesPerThread(letter, encoding)});
}

// Slow calls get fewer repetitions: the budget, not the count, decides.
int minCallsFor(double warm_up_ms) { return warm_up_ms > 50 ? 7 : 15; }

// Runs the call once to choose the minimum count, then hands it to timeCalls, which makes a
// warm-up call of its own. A 60 ms call gets a minimum of 7, which already takes 420 ms and uses
// up the 0.4 s budget; a 10 ms call passes its minimum of 15 after 150 ms and goes on to about 40.
template <class Call>
Timing timeCase(Call&& call) {
    const auto before = std::chrono::steady_clock::now();
    call();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    return timeCalls(call, minCallsFor(ms));
}

void runLoad(FILE* out, const Options& options, const std::string& load) {
    for (const Shape& shape : options.shapes) {
        const cv::Mat image = photoOfShape(shape);
        for (const char letter : options.codecs) {
            for (const bool encoding : {true, false}) {
                std::map<int, double> one_thread;
                for (const int threads : options.threads) {
                    CorvalCodecs codecs({letter, threads});
                    CorvalBytes container;
                    // This untimed encode supplies the container that decode reads and that
                    // shardsOf inspects, so it is needed for the encode rows as well.
                    if (codecs.encode(image, container) != CorvalCodecs::Ok) {
                        std::fprintf(out, "%s %c: encode failed\n", shapeName(shape).c_str(), letter);
                        continue;
                    }
                    cv::Mat restored;
                    const Timing timing =
                        encoding ? timeCase([&] {
                            // Destroyed inside the timed call, so releasing the output counts
                            // towards encode's latency.
                            CorvalBytes bytes;
                            codecs.encode(image, bytes);
                        })
                                 : timeCase([&] { codecs.decode(restored, container); });
                    // Key 0 holds the baseline, whichever count comes first. With --threads=4,1
                    // and medians of 4 ms and 12 ms the ratios are 1.00 and 3.00.
                    if (threads == options.threads.front())
                        one_thread[0] = timing.median_ms;
                    std::fprintf(out, "%-5s %c %-6s %-13s %7d %5d %10.3f %10.3f %8.2f %9.0f\n", load.c_str(),
                                 letter, encoding ? "encode" : "decode", shapeName(shape).c_str(), threads,
                                 teamOf(threads, shardsOf(container), image, letter, encoding),
                                 timing.median_ms, timing.p95_ms, timing.median_ms / one_thread[0],
                                 timing.faults_per_call);
                    std::fflush(out);
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // Has to come before the first codec call. From here on descriptor 1 leads to /dev/null, so
    // report lines must be written to out, not stdout.
    FILE* out = reportStreamWithoutLibraryOutput();
    std::fprintf(out, "latency_bench: %s, %d hardware threads, OpenMP default %d threads, image %s\n",
                 cpuModel().c_str(), cores(), omp_get_max_threads(),
                 fromCorpus() ? photoPath().c_str() : "generated");
    std::fprintf(out, "ratio column: median against the first thread count's median, same load\n");
    std::fprintf(out, "%-5s %c %-6s %-13s %7s %5s %10s %10s %8s %9s\n", "load", 'c', "call", "image",
                 "threads", "team", "median ms", "p95 ms", "ratio", "faults");
    for (const std::string& load : options.loads) {
        if (load == "busy") {
            // Lives to the end of this block, where its destructor kills and reaps the processes,
            // so a load listed after "busy" runs without them. The forked children inherit any
            // unflushed report text but never write it, as they leave only by _exit or SIGKILL.
            const BusyLoops busy(options.busy);
            std::fprintf(out, "-- %d busy-loop processes on cores 0-%d\n", busy.count(), busy.count() - 1);
            runLoad(out, options, load);
        } else {
            // Any name other than "busy" runs without added processes and merely labels the rows.
            runLoad(out, options, load);
        }
    }
    return 0;
}
