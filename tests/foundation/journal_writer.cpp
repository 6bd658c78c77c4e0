// One of several processes that log into one folder at once, for the tests
// of a log that processes share:
//   journal_writer <folder> <name> <threads> <lines> <line bytes> <clock> [breaks]
// Each thread logs <lines> lines "<name>.<thread> <number> <padding>" through
// the relative path DebugMessage/CorvalCodecs.log in <folder>, the line's
// message <line bytes> long; with "breaks", the message goes on after its
// padding with a line feed and a carriage return in it. <clock> is the wall clock the sink sees:
//   real       the system's;
//   jittery    each reading off by up to 3 ms either way, as two readings
//              of the clocks are when the thread is held up between them;
//   back:<ms>  set back by <ms> milliseconds once half of the lines are
//              logged and written (one thread only).
// Exits 0, leaving its last lines to the sink's flush at exit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "Journal.h"

namespace {

std::atomic<std::int64_t> wall_clock_shift{0};  // nanoseconds
std::atomic<bool> wall_clock_jitters{false};
std::atomic<std::uint64_t> readings{0};
bool line_breaks = false;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Writers flush often, each flush a moment at which they may rotate the log.
constexpr int kLinesPerSync = 250;

std::int64_t nextJitter() {
    // splitmix64 of the reading's number: -3 ms to +3 ms
    std::uint64_t mixed = readings.fetch_add(1) + 0x9E3779B97F4A7C15ull;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    return static_cast<std::int64_t>(mixed % 6'000'001) - 3'000'000;
}

void logLines(const std::string& label, std::size_t bytes, int from, int to) {
    const std::string file = "DebugMessage/CorvalCodecs.log";
    for (int number = from; number < to; ++number) {
        std::string message = label + " " + std::to_string(number) + " ";
        message.resize(std::max(bytes, message.size()), 'x');
        if (line_breaks)
            message.append("\nbroken\r\nline");
        Journal::put(file, "writer", message);
        if (number % kLinesPerSync == kLinesPerSync - 1)
            Journal::sync();
    }
}

}  // namespace

// The wall clock as the sink reads it (through the standard library); the
// steady clock as it is.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
    const auto result = static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
    if (result != 0 || clock != CLOCK_REALTIME)
        return result;
    std::int64_t shift = wall_clock_shift.load();
    if (wall_clock_jitters.load())
        shift += nextJitter();
    const std::int64_t shifted = time->tv_sec * kNanosPerSecond + time->tv_nsec + shift;
    time->tv_sec = static_cast<time_t>(shifted / kNanosPerSecond);
    time->tv_nsec = static_cast<long>(shifted % kNanosPerSecond);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 7 && !(argc == 8 && std::string(argv[7]) == "breaks")) {
        std::fprintf(stderr, "usage: journal_writer folder name threads lines line-bytes clock [breaks]\n");
        return 2;
    }
    if (::chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    const std::string name = argv[2];
    const int threads = std::atoi(argv[3]);
    const int lines = std::atoi(argv[4]);
    const auto bytes = static_cast<std::size_t>(std::atoi(argv[5]));
    const std::string clock = argv[6];
    line_breaks = argc == 8;
    if (clock == "jittery")
        wall_clock_jitters.store(true);

    if (clock.starts_with("back:")) {
        const std::string label = name + ".0";
        logLines(label, bytes, 0, lines / 2);
        Journal::sync();
        wall_clock_shift.store(-std::atoll(clock.c_str() + 5) * 1'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        logLines(label, bytes, lines / 2, lines);
        return 0;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(logLines, name + "." + std::to_string(t), bytes, 0, lines);
    for (std::thread& worker : workers)
        worker.join();
    return 0;
}
