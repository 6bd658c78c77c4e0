#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corval::tool {

int hardwareThreads();

// How a batch spends the cores: images coded at once, and threads for each.
struct BatchPlan {
    int jobs = 1;
    int threads = -1;
};

// requestedJobs 0 and threadsGiven false leave the choice to the sizes of the
// inputs: small files go one per core, each on one thread, as one image is
// too little work to share among threads; large ones go one at a time on
// every core, which holds one image in memory instead of one per core.
BatchPlan planBatch(const std::vector<std::string>& inputs, int requestedJobs, int threads,
                    bool threadsGiven);

// "15 at a time, 1 thread each", "one at a time, 8 threads".
std::string describe(const BatchPlan& plan, int resolvedThreads);

// Runs work(i) for every i below count, jobs of them at once; work must not throw.
void runJobs(std::size_t count, int jobs, const std::function<void(std::size_t)>& work);

} // namespace corval::tool
