#include <chrono>
#include <filesystem>
#include <map>

#include "CodecNames.h"
#include "Commands.h"
#include "CorvalCodecs.h"
#include "Progress.h"
#include "Text.h"

namespace corval::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct EncodeJob {
    std::string input;
    std::string output;
};

struct EncodeOutcome {
    std::string problem;  // empty on success
    std::uint64_t rawBytes = 0;
    std::uint64_t containerBytes = 0;
    std::string geometry;
};

EncodeOutcome failedWith(std::string problem) {
    EncodeOutcome outcome;
    outcome.problem = std::move(problem);
    return outcome;
}

std::string writeFailure(const EncodeJob& job, CorvalCodecs::ErrorCode code, char letter) {
    std::string message = "encode " + job.input + " -> " + job.output + ": " + toString(code);
    if (code == CorvalCodecs::ExtensionMismatch)
        message += " (" + std::string(codecName(letter)) + " containers end in " +
                   containerSuffix(letter) + ")";
    return message;
}

EncodeOutcome encodeOne(const EncodeJob& job, CorvalCodecs& codecs, ColorMode mode) {
    const InputImage input = readInputImage(job.input, mode);
    if (input.image.empty())
        return failedWith(job.input + ": " + input.problem);
    const auto letter = static_cast<char>(codecs.params().codec);
    if (const auto code = codecs.write(job.output.c_str(), input.image); code != CorvalCodecs::Ok)
        return failedWith(writeFailure(job, code, letter));
    const cv::Mat& image = input.image;
    return {{}, image.total() * image.elemSize(), fs::file_size(job.output),
            tool::geometry(image.cols, image.rows, image.channels())};
}

// The library reports bad input through its result codes, OpenCV and the
// file system by exceptions; either way one image fails, not the batch.
EncodeOutcome encodeGuarded(const EncodeJob& job, CorvalCodecs& codecs, ColorMode mode) {
    try {
        return encodeOne(job, codecs, mode);
    } catch (const std::exception& error) {
        return failedWith("encode " + job.input + ": " + error.what());
    }
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

char singleCodec(const EncodeOptions& options, const std::string& output) {
    if (!options.codec.empty())
        return options.codec.front();
    if (const char letter = codecLetterOfPath(output))
        return letter;
    throw UsageError("OUT must end in .qrvl, .prvl or .brvl, or --codec must name the codec");
}

ExitStatus encodeSingle(const EncodeOptions& options, std::ostream& out) {
    if (options.paths.size() != 2)
        throw UsageError("encode takes IN OUT, or several inputs with -o DIR");
    const EncodeJob job{options.paths[0], options.paths[1]};
    if (isSameFile(job.input, job.output))
        throw UsageError("IN and OUT are one file; encoding would overwrite the image");
    const char letter = singleCodec(options, job.output);
    CorvalCodecs codecs({letter, options.threads});
    const auto start = Clock::now();
    const EncodeOutcome outcome = encodeGuarded(job, codecs, options.color);
    if (!outcome.problem.empty()) {
        complain(outcome.problem);
        return kOperationFailed;
    }
    out << job.output << ": " << outcome.geometry << ", " << codecName(letter) << ", "
        << groupedDigits(outcome.containerBytes) << " bytes ("
        << percentOf(outcome.containerBytes, outcome.rawBytes) << " of raw), "
        << codecs.params().threads << " threads, " << millisecondsSince(start) << " ms\n";
    return kSuccess;
}

// Two inputs with one stem would write one container; refuse before writing.
std::vector<EncodeJob> batchJobs(const EncodeOptions& options, char letter) {
    std::vector<EncodeJob> jobs;
    std::map<std::string, std::string> inputOf;
    for (const std::string& input : options.paths) {
        const fs::path output =
            fs::path(options.outputDir) / (fs::path(input).stem().string() + containerSuffix(letter));
        if (isSameFile(input, output.string()))
            throw UsageError(input + " would be overwritten by its own container");
        const auto [at, fresh] = inputOf.emplace(output.string(), input);
        if (!fresh)
            throw UsageError(at->second + " and " + input + " would both be written to " +
                             output.string());
        jobs.push_back({input, output.string()});
    }
    return jobs;
}

ExitStatus encodeBatch(const EncodeOptions& options, std::ostream& out) {
    const char letter = options.codec.empty() ? 'q' : options.codec.front();
    const std::vector<EncodeJob> jobs = batchJobs(options, letter);
    std::error_code error;
    fs::create_directories(options.outputDir, error);
    if (error) {
        complain("cannot create " + options.outputDir + ": " + error.message());
        return kOperationFailed;
    }
    CorvalCodecs codecs({letter, options.threads});
    const auto start = Clock::now();
    std::size_t failed = 0;
    std::uint64_t rawBytes = 0;
    std::uint64_t containerBytes = 0;
    {
        Progress progress(jobs.size());
        for (const EncodeJob& job : jobs) {
            progress.working(job.input);
            const EncodeOutcome outcome = encodeGuarded(job, codecs, options.color);
            if (!outcome.problem.empty()) {
                progress.complain(outcome.problem);
                ++failed;
            }
            rawBytes += outcome.rawBytes;
            containerBytes += outcome.containerBytes;
        }
    }
    out << "encoded " << jobs.size() - failed << " of " << jobs.size() << " images into "
        << options.outputDir << " with " << codecName(letter) << ": " << groupedDigits(rawBytes)
        << " raw bytes -> " << groupedDigits(containerBytes) << " ("
        << percentOf(containerBytes, rawBytes) << "), " << millisecondsSince(start) << " ms";
    if (failed > 0)
        out << ", " << failed << " failed";
    out << '\n';
    return failed == 0 ? kSuccess : kOperationFailed;
}

} // namespace

ExitStatus runEncode(const EncodeOptions& options, std::ostream& out) {
    return options.outputDir.empty() ? encodeSingle(options, out) : encodeBatch(options, out);
}

} // namespace corval::tool
