// Peak resident memory of one encode or decode call against the raw image
// bytes, the caller's own image and container included, per codec, image
// shape and thread count. Each figure comes from a fresh process: its
// resident size before the call is the base, the kernel's high-water mark
// after it the peak.
//
//   memory_bench [--large] [--threads=1,-1] [--codecs=qpb] [--shapes=4000x3001x1,...]
#include <cstring>

#include <malloc.h>

#include "BenchSupport.h"
#include "CorvalCodecs.h"

namespace {

using namespace corval::bench;

// The high-water mark starts again from the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Images too large to tile quickly are filled with the photograph's bytes
// in storage order, over and over: photographic statistics without a
// temporary of the tiled size.
cv::Mat imageOfShape(const Shape& shape) {
    const cv::Mat& photo = corpusPhoto(shape.channels);
    if (photo.empty() || std::uint64_t{static_cast<std::uint64_t>(shape.cols)} * shape.rows * shape.channels <=
                             100'000'000)
        return photoOfShape(shape);
    cv::Mat image(shape.rows, shape.cols, CV_MAKETYPE(CV_8U, shape.channels));
    const std::size_t size = image.total() * image.elemSize();
    const std::size_t photo_size = photo.total() * photo.elemSize();
    for (std::size_t done = 0; done < size; done += photo_size)
        std::memcpy(image.data + done, photo.data, std::min(photo_size, size - done));
    return image;
}

// Peak over raw bytes, or a negative number when the call failed: what the
// call adds to the resident size at its peak, plus the caller's own input
// at its exact size (the image for encode, the container for decode), so
// that what making the input left in the allocator does not count.
// A first pair of calls on the same shape comes first, so that the one-time
// costs of a process (the log file, the codecs' tables, the thread team,
// which a small image no longer starts) stay out; the memory the calls freed
// goes back to the system before the call, so that it pays for every page it
// needs.
double peakRatio(char letter, bool encoding, const Shape& shape, int threads) {
    CorvalCodecs codecs({letter, threads});
    CorvalBytes container;
    cv::Mat image = imageOfShape(shape);
    const double raw = static_cast<double>(image.total() * image.elemSize());
    codecs.encode(image, container);
    codecs.decode(image, container);
    double input = raw;
    if (encoding) {
        container = {};
    } else {
        image.release();
        input = static_cast<double>(container.size);
    }
    malloc_trim(0);
    const long base_kib = statusKiB("VmRSS:");
    resetPeak();
    const bool ok = encoding ? codecs.encode(image, container) == CorvalCodecs::Ok
                             : codecs.decode(image, container) == CorvalCodecs::Ok;
    const long peak_kib = statusKiB("VmHWM:");
    return ok ? ((peak_kib - base_kib) * 1024.0 + input) / raw : -1;
}

// Runs the measurement in a fresh process, this program started again with
// --measure, and reads its answer from a pipe. A plain fork would not do:
// the child gets no page table entries for the parent's mapped files, so
// every code page the call runs would count as the call's memory (about
// 90 KB, more than the whole of a 256x256 call).
double measuredInChild(const char* self, char letter, bool encoding, const Shape& shape, int threads) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string measure = std::string("--measure=") + letter + (encoding ? 'e' : 'd') + ":" +
                                    shapeName(shape) + ":" + std::to_string(threads) + ":" + std::to_string(fds[1]);
        execl(self, self, measure.c_str(), static_cast<char*>(nullptr));
        _exit(1);
    }
    close(fds[1]);
    double ratio = -1;
    if (pid < 0 || read(fds[0], &ratio, sizeof ratio) != sizeof ratio)
        ratio = -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return ratio;
}

// The child's side: "--measure=qe:256x256x1:-1:FD".
int measureAndAnswer(const std::string& request) {
    const std::vector<std::string> parts = split(request, ':');
    if (parts.size() != 4 || parts[0].size() != 2)
        return 2;
    const double ratio = peakRatio(parts[0][0], parts[0][1] == 'e', parseShape(parts[1]), std::stoi(parts[2]));
    const int answer = std::stoi(parts[3]);
    return write(answer, &ratio, sizeof ratio) == sizeof ratio ? 0 : 1;
}

std::vector<int> parseList(const std::string& text) {
    std::vector<int> values;
    for (const std::string& part : split(text))
        values.push_back(std::stoi(part));
    return values;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]).starts_with("--measure="))
        return measureAndAnswer(std::string(argv[1]).substr(10));
    bool large = false;
    std::vector<int> threads{1, -1};
    std::string codecs = "qpb";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--large")
            large = true;
        else if (arg.starts_with("--threads="))
            threads = parseList(arg.substr(10));
        else if (arg.starts_with("--codecs="))
            codecs = arg.substr(9);
    }
    std::vector<Shape> shapes{{256, 256, 1}, {640, 480, 3}, {4000, 3000, 3}, {4000, 3001, 1}, {4000, 3002, 1}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--shapes=")) {
            shapes.clear();
            for (const std::string& shape : split(arg.substr(9)))
                shapes.push_back(parseShape(shape));
        }
    }
    if (large) {
        shapes.push_back({20000, 20000, 1});
        shapes.push_back({1, 200'000'000, 1});
    }
    FILE* out = reportStreamWithoutLibraryOutput();
    std::fprintf(out, "memory_bench: %s, %d hardware threads; peak resident bytes of one call / raw bytes\n",
                 cpuModel().c_str(), cores());
    std::fprintf(out, "%c %-6s %-16s %7s %8s\n", 'c', "call", "image", "threads", "peak/raw");
    for (const char letter : codecs)
        for (const bool encoding : {true, false})
            for (const Shape& shape : shapes)
                for (const int t : threads) {
                    const double ratio = measuredInChild(argv[0], letter, encoding, shape, t);
                    std::fprintf(out, "%c %-6s %-16s %7d %8.2f\n", letter, encoding ? "encode" : "decode",
                                 shapeName(shape).c_str(), t, ratio);
                    std::fflush(out);
                }
    return 0;
}
