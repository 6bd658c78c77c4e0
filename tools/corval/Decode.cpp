// decode: containers back into image files of any format OpenCV writes.
#include <chrono>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "Batch.h"
#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerInput.h"
#include "CorvalCodecs.h"
#include "FileChecks.h"
#include "ImageOutput.h"
#include "Progress.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

using Clock = std::chrono::steady_clock;

struct DecodeOptions {
    std::vector<std::string> paths;  // IN [OUT], or the containers of a batch
    std::string outputDir;           // a batch when not empty
    std::string format;              // for standard output, default names and batches
    int threads = -1;
    bool threadsGiven = false;
    int jobs = 0;
    bool noClobber = false;
};

struct DecodeJob {
    std::string input;
    std::string output;  // "-" for standard output
    std::string suffix;  // the format written
};

struct DecodeOutcome {
    Failure failure;
    bool skipped = false;
    std::string geometry;
};

DecodeOutcome failedWith(Failure failure) { return {std::move(failure), false, {}}; }

DecodeOutcome decodeOne(const DecodeJob& job, int threads, std::ostream& out) {
    const LoadedContainer loaded = loadContainer(job.input);
    if (loaded.failure.failed())
        return failedWith(loaded.failure);
    if (const CheckedContainer checked = checkContainer(job.input, loaded.bytes);
        checked.failure.failed())
        return failedWith(checked.failure);
    CorvalCodecs codecs({defaultCodecLetter(), threads});
    cv::Mat image;
    if (const auto code = codecs.decode(image, loaded.bytes); code != CorvalCodecs::Ok)
        return failedWith({job.input, errorName(code),
                           "damaged container: a shard's payload does not decode"});
    if (Failure failure = writeImage(image, job.output, job.suffix, out); failure.failed())
        return failedWith(std::move(failure));
    return {{}, false, geometry(image.cols, image.rows, image.channels())};
}

DecodeOutcome decodeGuarded(const DecodeJob& job, int threads, std::ostream& out) {
    try {
        return decodeOne(job, threads, out);
    } catch (const std::exception& error) {
        return failedWith({job.input, "exception", error.what()});
    }
}

// The format of OUT's suffix, or of --format for standard output and names
// the tool makes.
std::string formatSuffix(const DecodeOptions& options, const std::string& output) {
    if (!output.empty() && !isStandardStream(output))
        return std::filesystem::path(output).extension().string();
    return imageSuffix(options.format.empty() ? "png" : options.format);
}

void requireImageWriter(const std::string& output, const std::string& suffix) {
    if (!haveImageWriter(suffix))
        throw UsageError((isStandardStream(output) || output.empty() ? suffix : output) +
                         ": OpenCV writes no image format with this suffix");
}

DecodeJob singleJob(const DecodeOptions& options) {
    if (options.paths.size() > 2)
        throw UsageError("decode takes IN [OUT], or several containers with -o DIR");
    const std::string& input = options.paths.front();
    std::string output = options.paths.size() == 2 ? options.paths[1] : std::string();
    const std::string suffix = formatSuffix(options, output);
    requireImageWriter(output, suffix);
    if (output.empty()) {
        if (isStandardStream(input))
            throw UsageError("with - as IN, name OUT (- for standard output)");
        output = withSuffix(input, suffix);
    }
    if (isStandardStream(output) && isTerminal(StandardStream::Output))
        throw UsageError("standard output is a terminal; send the image to a file or a pipe");
    if (!isStandardStream(output) && isSameFile(input, output))
        throw UsageError("IN and OUT are one file; decoding would overwrite the container");
    return {input, output, suffix};
}

ExitStatus decodeSingle(const DecodeOptions& options, std::ostream& out) {
    const DecodeJob job = singleJob(options);
    if (!isStandardStream(job.output)) {
        if (options.noClobber && fileExists(job.output)) {
            out << "skipped " << job.output << ": it exists (--no-clobber)\n";
            return kSuccess;
        }
        if (const Failure problem = unwritableOutput(job.output); problem.failed()) {
            complain(problem);
            return kOperationFailed;
        }
    }
    const DecodeOutcome outcome = decodeGuarded(job, options.threads, out);
    if (outcome.failure.failed()) {
        complain(outcome.failure);
        return kOperationFailed;
    }
    if (!isStandardStream(job.output))
        out << job.output << ": " << outcome.geometry << ", from " << job.input << '\n';
    return kSuccess;
}

std::vector<DecodeJob> batchJobs(const DecodeOptions& options) {
    const std::string suffix = formatSuffix(options, {});
    requireImageWriter({}, suffix);
    std::vector<DecodeJob> jobs;
    std::map<std::string, std::string> inputOf;
    for (const std::string& input : options.paths) {
        if (isStandardStream(input))
            throw UsageError("a batch reads files; - (standard input) takes IN OUT");
        const std::string output = inFolder(options.outputDir, input, suffix);
        if (isSameFile(input, output))
            throw UsageError(input + " would be overwritten by its own image");
        const auto [at, fresh] = inputOf.emplace(output, input);
        if (!fresh)
            throw UsageError(at->second + " and " + input + " would both be written to " + output);
        jobs.push_back({input, output, suffix});
    }
    return jobs;
}

ExitStatus decodeBatch(const DecodeOptions& options, std::ostream& out) {
    const std::vector<DecodeJob> jobs = batchJobs(options);
    std::error_code error;
    std::filesystem::create_directories(options.outputDir, error);
    if (error || !std::filesystem::is_directory(options.outputDir)) {
        complain(options.outputDir + ": cannot be made a folder" +
                 (error ? ": " + error.message() : std::string()));
        return kOperationFailed;
    }
    const BatchPlan plan =
        planBatch(options.paths, options.jobs, options.threads, options.threadsGiven);
    std::vector<DecodeOutcome> outcomes(jobs.size());
    const auto start = Clock::now();
    {
        Progress progress(jobs.size());
        runJobs(jobs.size(), plan.jobs, [&](std::size_t i) {
            progress.start(jobs[i].input);
            if (options.noClobber && fileExists(jobs[i].output))
                outcomes[i].skipped = true;
            else if (outcomes[i] = decodeGuarded(jobs[i], plan.threads, out);
                     outcomes[i].failure.failed())
                progress.complain(outcomes[i].failure.file + ": " + outcomes[i].failure.reason);
            progress.finish();
        });
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::size_t failed = 0;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        failed += outcomes[i].failure.failed() ? 1 : 0;
        if (outcomes[i].skipped) {
            ++skipped;
            out << "skipped " << jobs[i].output << ": it exists (--no-clobber)\n";
        }
    }
    const std::size_t decoded = jobs.size() - failed - skipped;
    out << "decoded " << decoded << " of " << jobs.size() << " containers into "
        << options.outputDir << " as " << jobs.front().suffix << ", " << milliseconds << " ms, "
        << formatted("%.1f images/s", 1000.0 * static_cast<double>(decoded) /
                                          static_cast<double>(std::max<long long>(1, milliseconds)))
        << ", " << describe(plan, CorvalCodecs({defaultCodecLetter(), plan.threads}).params().threads);
    if (skipped > 0)
        out << ", " << skipped << " skipped";
    if (failed > 0)
        out << ", " << failed << " failed";
    out << '\n';
    return failed == 0 ? kSuccess : kOperationFailed;
}

ExitStatus runDecode(const DecodeOptions& options, std::ostream& out) {
    return options.outputDir.empty() ? decodeSingle(options, out) : decodeBatch(options, out);
}

} // namespace

CommandRun setupDecode(CLI::App& command) {
    command.description("Decode a container into any image file OpenCV writes: corval decode "
                        "IN [OUT.png], or several containers with -o DIR");
    auto options = std::make_shared<DecodeOptions>();
    command.add_option("FILES", options->paths,
                       "IN [OUT]: OUT's suffix names the format; by default IN with the suffix "
                       "of --format; - reads standard input or writes standard output; or the "
                       "containers of a batch with -o DIR")
        ->required();
    command.add_option("-o,--output-dir", options->outputDir,
                       "Decode every container into DIR/<name>.png (or the --format given)")
        ->type_name("DIR");
    command.add_option("-f,--format", options->format,
                       "The image format when OUT is -, not given, or a batch: png (the "
                       "default), tiff, bmp, ppm, ...")
        ->type_name("SUFFIX");
    auto* threads = addThreads(command, options->threads, "Threads for each container; -1 uses every core");
    addJobs(command, options->jobs);
    addNoClobber(command, options->noClobber);
    return [options, threads](std::ostream& out) {
        options->threadsGiven = threads->count() > 0;
        return runDecode(*options, out);
    };
}

} // namespace corval::tool
