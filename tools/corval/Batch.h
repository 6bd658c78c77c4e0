#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Report.h"

namespace CLI {
class Option;
}

namespace corval::tool {

// The options encode and decode share: where a batch goes, how it spends the
// cores, and whether outputs that exist are kept.
struct OutputOptions {
    std::string outputDir;  // a batch when not empty
    int threads = -1;
    int jobs = 0;           // 0: chosen by planBatch
    bool noClobber = false;  // keep outputs that exist, quietly
    bool force = false;      // replace them; by default they are refused
    const CLI::Option* threadsOption = nullptr;

    bool threadsGiven() const;
};

// -o DIR, --threads, --jobs, --no-clobber and --force.
void addOutputOptions(CLI::App& command, OutputOptions& options, const std::string& dirHelp,
                      const std::string& threadsHelp);

// What runs a command that codes one file, or a batch into options->output.outputDir
// when -o DIR is given.
template <typename Options>
CommandRun singleOrBatch(std::shared_ptr<Options> options,
                         ExitStatus (*single)(const Options&, std::ostream&),
                         ExitStatus (*batch)(const Options&, std::ostream&)) {
    return [options, single, batch](std::ostream& out) {
        return options->output.outputDir.empty() ? single(*options, out) : batch(*options, out);
    };
}

// Why output may not be written: it exists (without --force), or it cannot be.
Failure refusedOutput(const std::string& output, const OutputOptions& options);

// Whether a single command ends before it writes output: kept by
// --no-clobber (success, said on out), or refused (said).
std::optional<ExitStatus> settledBeforeWriting(const std::string& output,
                                               const OutputOptions& options, std::ostream& out);

// How a batch spends the cores: images coded at once, and threads for each.
struct BatchPlan {
    int jobs = 1;
    int threads = -1;
};

// requestedJobs 0 and threadsGiven false leave the choice to the sizes of the
// inputs: one image at once per usable CPU, fewer for fewer images or where
// the largest file would make so many images in memory at once too much, down
// to one at a time. Whoever chose the jobs, the usable CPUs are shared out
// among them as each image's threads (one at a time: every usable CPU),
// unless threadsGiven.
BatchPlan planBatch(const std::vector<std::string>& inputs, int requestedJobs, int threads,
                    bool threadsGiven);

// "15 at a time, 1 thread each", "one at a time, 8 threads".
std::string describe(const BatchPlan& plan, int resolvedThreads);

// "32.4 images/s".
std::string imagesPerSecond(std::size_t images, long long milliseconds);

// The line for an output that --no-clobber kept.
std::string skippedLine(const std::string& output);

// Runs work(i) for every i below count, jobs of them at once; work must not throw.
void runJobs(std::size_t count, int jobs, const std::function<void(std::size_t)>& work);

struct BatchOutcome {
    BatchPlan plan;
    int threads = 1;  // each job's, as the library runs it
    std::size_t done = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    long long milliseconds = 0;

    // ", 29 ms, 2103.4 images/s, 15 at a time, 1 thread each, 1 skipped, 1 failed"
    std::string summary() const;
    ExitStatus status() const { return failed == 0 ? kSuccess : kOperationFailed; }
};

// Makes options.outputDir, then runs code(i) for every input into outputs[i]
// under the batch's plan with a progress bar; code returns its failure and
// must not throw. Outputs that exist are kept under --no-clobber and listed
// on out, replaced under --force, and otherwise that input's failure.
// Nothing, before any input is coded, when the folder cannot be made or
// takes no files (said). Outputs apart by letter case alone, in a folder
// that ignores case, are a UsageError.
std::optional<BatchOutcome> runBatch(const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& outputs,
                                     const OutputOptions& options,
                                     const std::function<Failure(std::size_t, int threads)>& code,
                                     std::ostream& out);

} // namespace corval::tool
