// What one more thread of a team costs a call: an OpenMP parallel loop whose
// threads each spin for a fixed share of work, timed per call, for several
// team sizes, on the machine as it is and with busy-loop processes on a
// third of its cores. The overshoot (call time minus one share) is what the
// team adds; the library gives a thread work only when its share clearly
// exceeds that (engine/TeamSize.cpp).
//
//   team_cost_bench [--share-us=500] [--calls=400]
#include <cstring>

#include <omp.h>

#include "BenchSupport.h"

namespace {

using namespace corval::bench;
using Clock = std::chrono::steady_clock;

void spinFor(double microseconds) {
    const auto until = Clock::now() + std::chrono::duration<double, std::micro>(microseconds);
    while (Clock::now() < until) {
    }
}

void runLoad(FILE* out, const char* load, double share_us, int calls) {
    for (const int team : {1, 2, 4, 8, cores()}) {
        std::vector<double> overshoot;
        for (int call = 0; call < calls; ++call) {
            const auto start = Clock::now();
#pragma omp parallel for schedule(static) num_threads(team)
            for (int i = 0; i < team; ++i)
                spinFor(share_us);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            overshoot.push_back(us - share_us);
        }
        std::sort(overshoot.begin(), overshoot.end());
        std::fprintf(out, "%-5s %5d %12.1f %12.1f %12.1f\n", load, team, overshoot[overshoot.size() / 2],
                     overshoot[overshoot.size() * 95 / 100], overshoot.back());
        std::fflush(out);
    }
}

} // namespace

int main(int argc, char** argv) {
    double share_us = 500;
    int calls = 400;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--share-us=", 11) == 0)
            share_us = std::atof(argv[i] + 11);
        else if (std::strncmp(argv[i], "--calls=", 8) == 0)
            calls = std::max(1, std::atoi(argv[i] + 8));
    }
    std::fprintf(stdout, "team_cost_bench: %s, %d hardware threads, share %.0f us per thread, %d calls\n",
                 cpuModel().c_str(), cores(), share_us, calls);
    std::fprintf(stdout, "%-5s %5s %12s %12s %12s\n", "load", "team", "median us", "p95 us", "max us");
    runLoad(stdout, "idle", share_us, calls);
    {
        const BusyLoops busy(std::max(1, cores() / 3));
        runLoad(stdout, "busy", share_us, calls);
    }
    return 0;
}
