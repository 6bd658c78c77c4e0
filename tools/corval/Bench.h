#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Report.h"

namespace corval::tool {

struct Measurement {
    std::string contender;
    int threads = 1;
    int encodeTeam = 1;     // the threads encode and decode really ran on
    int decodeTeam = 1;
    std::uint64_t encodedBytes = 0;
    double encodeMBps = 0;  // megabytes (10^6) of raw pixels per second
    double decodeMBps = 0;
    std::string problem;    // empty when measured
    bool failed = false;    // problem is a failure rather than "does not apply"
};

struct ImageBench {
    std::string path;
    int cols = 0;
    int rows = 0;
    int channels = 0;
    std::uint64_t rawBytes = 0;
    std::vector<Measurement> results;
};

struct BenchRun {
    std::vector<ImageBench> images;
    int runs = 0;
    int usableCpus = 0;
    std::string containersDir;  // empty when none were written
    int containerThreads = 0;   // the thread count of the written containers
    std::string plotPath;       // empty when no plot was drawn
    std::vector<Failure> failures;  // images that could not be read
};

void printBenchTable(const BenchRun& run, std::ostream& out);
void printBenchJson(const BenchRun& run, std::ostream& out);
// Throughput against thread count, one row of encode and decode panels per
// image. False when the file cannot be written.
bool drawBenchPlot(const BenchRun& run, const std::string& path);

} // namespace corval::tool
