// QOI decode of large photographs on one thread: the library's decode of a
// one-shard container against the kit alone (a fresh vector each call, as a
// user calls it, and into a caller's buffer) and the reference decoder, on
// the same stream, calls interleaved so that the machine's drift hits all
// alike. Median and 95th percentile of the per-call times, page faults.
//
//   qoi_decode_bench [--calls=N]
#include <cstring>
#include <functional>
#include <memory>

#include <qoi.h>
#include <qoixx.hpp>

#include "BenchSupport.h"
#include "CorvalCodecs.h"

namespace {

using namespace corval::bench;

// A way of decoding and its record: runImage adds one duration to ms and some page faults per
// timed round, then sorts ms in place for the report.
struct Contender {
    const char* name;
    std::function<void()> call;
    std::vector<double> ms;
    long faults = 0;
};

// qoi_decode returns memory from malloc that the caller must release with free, so the default
// delete of unique_ptr would not do.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

void runImage(FILE* out, const Shape& shape, int calls) {
    const cv::Mat image = photoOfShape(shape);
    const std::size_t raw = image.total() * image.elemSize();
    CorvalCodecs codecs({'q', 1});
    CorvalBytes container;
    if (codecs.encode(image, container) != CorvalCodecs::Ok) {
        std::fprintf(out, "%s: encode failed\n", shapeName(shape).c_str());
        return;
    }
    // The descriptor fixes three channels, so the shape passed in must have three as well; raw
    // then equals cols x rows x 3.
    const qoixx::qoi::desc desc{static_cast<std::uint32_t>(shape.cols), static_cast<std::uint32_t>(shape.rows), 3,
                                qoixx::qoi::colorspace::srgb};
    const auto stream = qoixx::qoi::encode<std::vector<unsigned char>>(image.data, raw, desc);
    cv::Mat restored;
    // The order matters below: entry 0 is the library, entry 1 the kit with a fresh vector, and
    // the last one the reference the ratios start from. The calls hold references to locals of
    // this function, so they must not outlive it.
    std::vector<Contender> contenders = {
        {"library decode, 1 thread", [&] { codecs.decode(restored, container); }, {}, 0},
        {"kit alone, fresh vector",
         [&] {
             auto pixels = qoixx::qoi::decode<std::vector<unsigned char>>(stream).first;
             if (pixels.size() != raw)
                 std::abort();
         },
         {},
         0},
        {"kit alone, fresh buffer",
         [&] {
             // This form of new leaves the bytes uninitialised, so the decoder's own writes are
             // the first to fill the buffer.
             const std::unique_ptr<unsigned char[]> pixels(new unsigned char[raw]);
             qoixx::qoi::decode_to(stream.data(), stream.size(), pixels.get(), raw);
         },
         {},
         0},
        {"reference qoi.h",
         [&] {
             qoi_desc d;
             const std::unique_ptr<void, FreeDeleter> pixels(
                 qoi_decode(stream.data(), static_cast<int>(stream.size()), &d, 3));
             if (!pixels)
                 std::abort();
         },
         {},
         0},
    };
    for (Contender& c : contenders)
        c.call();  // warm-up
    for (int round = 0; round < calls; ++round) {
        for (Contender& c : contenders) {
            const long faults = minorFaults();
            const auto before = std::chrono::steady_clock::now();
            c.call();
            c.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
            c.faults += minorFaults() - faults;
        }
    }
    // A largest difference of 0 means that every value matches; restored holds what the library's
    // call of the last round left.
    const bool same = cv::norm(restored, image, cv::NORM_INF) == 0;
    std::fprintf(out, "\n%s, stream %zu bytes (%.1f%% of raw)%s\n", shapeName(shape).c_str(), stream.size(),
                 100.0 * stream.size() / raw, same ? "" : "  LIBRARY RESULT DIFFERS");
    std::fprintf(out, "  %-26s %10s %10s %9s %10s %10s\n", "contender", "median ms", "p95 ms", "MB/s", "x qoi.h",
                 "faults");
    std::vector<double> medians;
    for (Contender& c : contenders) {
        std::sort(c.ms.begin(), c.ms.end());
        medians.push_back(c.ms[c.ms.size() / 2]);
    }
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        const Contender& c = contenders[i];
        // With 21 calls the median is sorted index 10 and this is index 21 * 95 / 100 = 19, the
        // second slowest call.
        const double p95 = c.ms[std::min(c.ms.size() - 1, c.ms.size() * 95 / 100)];
        // Bytes per millisecond over 1000 are MB/s: 36,000,000 bytes in 30 ms give 1200. The ratio
        // is the reference's median over this one's, so above 1 means faster than qoi.h; faults
        // are a whole-number average per call.
        std::fprintf(out, "  %-26s %10.2f %10.2f %9.1f %10.2f %10ld\n", c.name, medians[i], p95,
                     raw / medians[i] / 1e3, medians.back() / medians[i], c.faults / calls);
    }
    std::fprintf(out, "  library against the kit alone (fresh vector): %.2f\n", medians[1] / medians[0]);
}

} // namespace

int main(int argc, char** argv) {
    // Text that atoi reads as 0 or less becomes 1 call, which keeps the median index and the
    // division by calls valid.
    int calls = 21;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--calls=", 8) == 0)
            calls = std::max(1, std::atoi(argv[i] + 8));
    FILE* out = reportStreamWithoutLibraryOutput();
    std::fprintf(out, "qoi_decode_bench: %s, %d hardware threads, %d interleaved calls each, image %s\n",
                 cpuModel().c_str(), cores(), calls, fromCorpus() ? photoPath().c_str() : "generated");
    for (const Shape& shape : {Shape{3264, 2448, 3}, Shape{4000, 3000, 3}})
        runImage(out, shape, calls);
    return 0;
}
