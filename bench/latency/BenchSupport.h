// What the latency, decode and memory benchmarks share: the test images,
// per-call timing with its median and 95th percentile, page-fault counts,
// busy-loop processes and a report stream that survives the library's own
// standard-output lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace corval::bench {

struct Shape {
    int cols;
    int rows;
    int channels;
};

inline std::string shapeName(const Shape& shape) {
    return std::to_string(shape.cols) + "x" + std::to_string(shape.rows) + "x" +
           std::to_string(shape.channels);
}

inline std::vector<std::string> split(const std::string& text, char separator = ',') {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

// "COLSxROWSxCHANNELS", as shapeName writes it.
inline Shape parseShape(const std::string& text) {
    Shape shape{};
    std::sscanf(text.c_str(), "%dx%dx%d", &shape.cols, &shape.rows, &shape.channels);
    return shape;
}

inline std::string corpusFolder() {
    const char* configured = std::getenv("CORVAL_CORPUS");
    return configured ? configured : CORVAL_DEFAULT_CORPUS;
}

// Empty without a corpus folder.
inline std::string photoPath() {
    const std::string folder = corpusFolder();
    return folder.empty() ? folder : folder + "/photo_large/picos_3264x2448.png";
}

inline bool fromCorpus() { return !photoPath().empty() && std::ifstream(photoPath()).good(); }

// The corpus photograph, read once per channel count.
inline cv::Mat readPhoto(int flags) { return fromCorpus() ? cv::imread(photoPath(), flags) : cv::Mat(); }

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

inline const cv::Mat& corpusPhoto(int channels) {
    static const cv::Mat gray = readPhoto(cv::IMREAD_GRAYSCALE);
    static const cv::Mat colour = readPhoto(cv::IMREAD_COLOR);
    return channels == 1 ? gray : colour;
}

// The corpus photograph tiled or cut to the shape, or, without the corpus,
// gradients with noise, which compress about as well.
inline cv::Mat photoOfShape(const Shape& shape) {
    const cv::Mat& photo = corpusPhoto(shape.channels);
    if (!photo.empty()) {
        const int across = (shape.cols + photo.cols - 1) / photo.cols;
        const int down = (shape.rows + photo.rows - 1) / photo.rows;
        return cv::repeat(photo, down, across)(cv::Rect(0, 0, shape.cols, shape.rows)).clone();
    }
    cv::Mat image(shape.rows, shape.cols, CV_MAKETYPE(CV_8U, shape.channels));
    cv::randu(image, 0, 32);
    for (int y = 0; y < shape.rows; ++y)
        image.row(y) += cv::Scalar::all(y % 200);
    return image;
}


inline std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.starts_with("model name"))
            return line.substr(line.find(':') + 2);
    return "unknown";
}

inline int cores() { return static_cast<int>(std::thread::hardware_concurrency()); }

inline long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Timing {
    double median_ms = 0;
    double p95_ms = 0;
    double faults_per_call = 0;
};

// Times `call` one call at a time after a warm-up call: at least min_calls
// calls and about budget_seconds in all, at most max_calls.
template <class Call>
Timing timeCalls(Call&& call, int min_calls = 15, double budget_seconds = 0.4, int max_calls = 400) {
    using Clock = std::chrono::steady_clock;
    call();
    std::vector<double> ms;
    const long faults_before = minorFaults();
    const auto start = Clock::now();
    while (static_cast<int>(ms.size()) < max_calls &&
           (static_cast<int>(ms.size()) < min_calls ||
            std::chrono::duration<double>(Clock::now() - start).count() < budget_seconds)) {
        const auto before = Clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    Timing timing;
    timing.faults_per_call = static_cast<double>(minorFaults() - faults_before) / ms.size();
    std::sort(ms.begin(), ms.end());
    timing.median_ms = ms[ms.size() / 2];
    timing.p95_ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    return timing;
}

// Processes that spin on their own cores until stopped, as other programs
// on a shared machine do. They die with the benchmark if it dies.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(i % cores(), &one);
                sched_setaffinity(0, sizeof one, &one);
                volatile std::uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : children_)
            kill(pid, SIGKILL);
        for (const pid_t pid : children_)
            waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    int count() const { return static_cast<int>(children_.size()); }

private:
    std::vector<pid_t> children_;
};

// The library's QOI codec prints a line per shard; the report goes to the
// original standard output and those lines to /dev/null.
inline FILE* reportStreamWithoutLibraryOutput() {
    std::fflush(stdout);
    const int report = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    FILE* stream = fdopen(report, "w");
    return stream ? stream : stderr;
}

} // namespace corval::bench
