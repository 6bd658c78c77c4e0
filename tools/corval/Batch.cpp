#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "Text.h"

namespace corval::tool {

namespace {

// Inputs up to this size count as small: a 1 MiB PNG holds a few million
// pixels, which one thread codes in a few milliseconds.
constexpr std::uintmax_t kSmallInputBytes = 1 << 20;

std::uintmax_t largestFile(const std::vector<std::string>& paths) {
    std::uintmax_t largest = 0;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error)
            largest = std::max(largest, size);
    }
    return largest;
}

} // namespace

int hardwareThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

BatchPlan planBatch(const std::vector<std::string>& inputs, int requestedJobs, int threads,
                    bool threadsGiven) {
    const int most = static_cast<int>(std::max<std::size_t>(1, inputs.size()));
    if (requestedJobs > 0)
        return {std::min(requestedJobs, most), threadsGiven || requestedJobs == 1 ? threads : 1};
    if (threadsGiven || inputs.size() < 2 || largestFile(inputs) > kSmallInputBytes)
        return {1, threads};
    return {std::min(hardwareThreads(), most), 1};
}

std::string describe(const BatchPlan& plan, int resolvedThreads) {
    const std::string threads = counted(static_cast<std::uint64_t>(resolvedThreads), "thread",
                                        "threads");
    if (plan.jobs == 1)
        return "one at a time, " + threads;
    return std::to_string(plan.jobs) + " at a time, " + threads + " each";
}

void runJobs(std::size_t count, int jobs, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    if (jobs <= 1) {
        worker();
        return;
    }
    std::vector<std::jthread> team;
    for (int j = 0; j < jobs; ++j)
        team.emplace_back(worker);
}

} // namespace corval::tool
