/*
 * Decides how many images a batch codes at once, codes them on a team of threads and reports what
 * became of each input. runBatch readies the folder, rules out clashing names, asks planBatch for
 * jobs and threads, and hands the inputs to runJobs. The workers share an atomic counter and the
 * progress display, while each result goes into a slot of its own, so counting and listing wait
 * until the team has ended. A single command takes the same decisions about existing outputs
 * through settledBeforeWriting.
 */
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <CLI/CLI.hpp>

#include "CodePage.h"
#include "CodecNames.h"
#include "common/UsableCpus.h"
#include "CommonOptions.h"
#include "CorvalCodecs.h"
#include "FileChecks.h"
#include "LogFolder.h"
#include "Progress.h"
#include "Text.h"

namespace corval::tool {

namespace {

// Reading and writing the files (OpenCV's PNG or JPEG coders, one thread
// each) costs more than coding the container, so images at once beat threads
// for one image at every size measured; what limits them is memory. An image
// in flight holds its pixels a few times over, and a compressed file expands
// up to about ten times: 16 bytes per file byte, within 2 GiB for the batch.
constexpr std::uintmax_t kBatchMemory = std::uintmax_t{2} << 30;
// With the 2 GiB above, files of up to 128 MiB fit at least once. A largest file of 10 MiB counts
// as 160 MiB in flight, so 12 images fit.
constexpr std::uintmax_t kMemoryPerFileByte = 16;

// A file whose size cannot be read is passed over instead of throwing, so the result is 0 when no
// size is known.
std::uintmax_t largestFile(const std::vector<std::string>& paths) {
    std::uintmax_t largest = 0;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(pathOfArgument(onDisk(path)), error);
        if (!error)
            largest = std::max(largest, size);
    }
    return largest;
}

// Outputs apart by letter case alone are one file in a folder that ignores
// case, and the later container would replace the earlier one.
void requireOutputsApartInCase(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs, const std::string& dir) {
    // The clash is a pair of indexes into outputs that also names the inputs, so both lists must
    // run in the same order.
    if (const auto clash = namesOneInFolder(outputs, dir))
        throw UsageError(inputs[clash->first] + " and " + inputs[clash->second] +
                         " would both be written to " + outputs[clash->first] +
                         " (the folder ignores letter case)");
}

} // namespace

BatchPlan planBatch(const std::vector<std::string>& inputs, int requestedJobs, int threads,
                    bool threadsGiven) {
    // An empty batch counts as one image, so that the upper bound on jobs does not fall to zero.
    const int most = static_cast<int>(std::max<std::size_t>(1, inputs.size()));
    const int cpus = usableCpus();
    int jobs = 1;
    if (requestedJobs > 0) {
        // Jobs asked for are limited by the number of images alone, not by CPUs or memory.
        jobs = std::min(requestedJobs, most);
    } else if (!threadsGiven && inputs.size() >= 2) {
        // The lower bound of 1 prevents a division by zero when the files are empty or their sizes
        // unknown.
        const std::uintmax_t perImage =
            std::max<std::uintmax_t>(1, kMemoryPerFileByte * largestFile(inputs));
        // Capped before the cast: with perImage at 1 the quotient is 2^31, one more than a 32-bit
        // int holds.
        const auto fitting = static_cast<int>(std::min<std::uintmax_t>(kBatchMemory / perImage, 1024));
        // A largest file over 128 MiB gives 0 fitting images, raised to 1 here. With 12 fitting, 8
        // CPUs and 20 images, the result is 8 jobs.
        jobs = std::clamp(fitting, 1, std::min(cpus, most));
    }
    // The CPUs the jobs leave go to each image's own threads, unless --threads says.
    if (threadsGiven || jobs == 1)
        return {jobs, threads};
    // The division rounds down: 16 CPUs over 5 jobs give 3 threads each. More jobs than CPUs would
    // give 0, hence the lower bound.
    return {jobs, std::max(1, cpus / jobs)};
}

// resolvedThreads comes separately because plan.threads may still be the default -1, which is no
// count to print.
std::string describe(const BatchPlan& plan, int resolvedThreads) {
    const std::string threads = counted(static_cast<std::uint64_t>(resolvedThreads), "thread",
                                        "threads");
    if (plan.jobs == 1)
        return "one at a time, " + threads;
    return std::to_string(plan.jobs) + " at a time, " + threads + " each";
}

std::string imagesPerSecond(std::size_t images, long long milliseconds) {
    return formatted("%.1f images/s", 1000.0 * static_cast<double>(images) /
                                          static_cast<double>(std::max(1LL, milliseconds)));
}

std::string skippedLine(const std::string& output) {
    return "skipped " + output + ": it exists (--no-clobber)\n";
}

void runJobs(std::size_t count, int jobs, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        // The atomic increment hands each index to one worker only, and a worker held up by a
        // large image leaves the rest to the others. Indexes are claimed in order but may finish
        // in another.
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    if (jobs <= 1) {
        worker();
        return;
    }
    // The jthreads join when team is destroyed, so the work is complete once runJobs returns. team
    // is declared after next, which the workers use by reference, and is therefore destroyed
    // before it.
    std::vector<std::jthread> team;
    for (int j = 0; j < jobs; ++j)
        team.emplace_back(worker);
}

Failure refusedOutput(const std::string& output, const OutputOptions& options) {
    // Checked ahead of existence and regardless of --force, which lifts only the second refusal.
    if (Failure problem = unwritableOutput(output); problem.failed())
        return problem;
    if (!options.force && fileExists(output))
        return {output, "output_exists", "exists; --force replaces it", " "};
    return {};
}

// The pointer is null until addOutputOptions has run, which reads as not given. The count is
// meaningful only after parsing.
bool OutputOptions::threadsGiven() const { return threadsOption && threadsOption->count() > 0; }

// The parser writes into the fields of options later, so options must outlive the parse and stay
// at its address.
void addOutputOptions(CLI::App& command, OutputOptions& options, const std::string& dirHelp,
                      const std::string& threadsHelp) {
    command.add_option("-o,--output-dir", options.outputDir, dirHelp)->type_name("DIR");
    options.threadsOption = addThreads(command, options.threads, threadsHelp);
    addJobs(command, options.jobs);
    addOverwriteFlags(command, options.noClobber, options.force);
}

std::optional<ExitStatus> settledBeforeWriting(const std::string& output,
                                               const OutputOptions& options, std::ostream& out) {
    if (isStandardStream(output))
        return std::nullopt;
    // This must precede refusedOutput, which would report the existing file as a failure instead
    // of a quiet success.
    if (options.noClobber && fileExists(output)) {
        out << skippedLine(output);
        return kSuccess;
    }
    if (const Failure problem = refusedOutput(output, options); problem.failed()) {
        complain(problem);
        return kOperationFailed;
    }
    return std::nullopt;
}

std::string BatchOutcome::summary() const {
    std::string text = ", " + std::to_string(milliseconds) + " ms, " +
                       imagesPerSecond(done, milliseconds) + ", " + describe(plan, threads);
    if (skipped > 0)
        text += ", " + std::to_string(skipped) + " skipped";
    if (failed > 0)
        text += ", " + std::to_string(failed) + " failed";
    return text;
}

std::optional<BatchOutcome> runBatch(const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& outputs,
                                     const OutputOptions& options,
                                     const std::function<Failure(std::size_t, int threads)>& code,
                                     std::ostream& out) {
    // Comes before the check on letter case, whose answer depends on how this folder treats names.
    if (const std::string problem = unusableOutputFolder(options.outputDir); !problem.empty()) {
        complain(problem);
        return std::nullopt;
    }
    requireOutputsApartInCase(inputs, outputs, options.outputDir);
    BatchOutcome outcome;
    outcome.plan = planBatch(inputs, options.jobs, options.threads, options.threadsGiven());
    // The codecs object is built just to read back the thread count the library settles on for the
    // planned value.
    outcome.threads = CorvalCodecs({defaultCodecLetter(), outcome.plan.threads}).params().threads;
    enum class Result { Done, Skipped, Failed };
    // Sized before the workers start and never resized while they run. Each job writes only its
    // own element, so no lock is needed, and a job that neither skips nor fails leaves Done in
    // place.
    std::vector<Result> results(inputs.size(), Result::Done);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    {
        Progress progress(inputs.size());
        runJobs(inputs.size(), outcome.plan.jobs, [&](std::size_t i) {
            progress.start(inputs[i]);
            Failure failure;
            // The chain stops at the first reason: a refused output is not coded, and failure
            // keeps that refusal. A skipped one leaves failure empty, so nothing is complained
            // about.
            if (options.noClobber && fileExists(outputs[i]))
                results[i] = Result::Skipped;
            else if ((failure = refusedOutput(outputs[i], options)).failed() ||
                     (failure = code(i, outcome.plan.threads)).failed())
                results[i] = Result::Failed;
            if (failure.failed())
                progress.complain(failure.line());
            progress.finish();
        });
    }
    outcome.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Runs after the team has ended, so the skipped lines follow the order of the inputs whatever
    // order the jobs finished in, and out has a single writer.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        outcome.done += results[i] == Result::Done ? 1 : 0;
        outcome.failed += results[i] == Result::Failed ? 1 : 0;
        if (results[i] == Result::Skipped) {
            ++outcome.skipped;
            out << skippedLine(outputs[i]);
        }
    }
    return outcome;
}

} // namespace corval::tool
