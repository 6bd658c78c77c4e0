// encode: images into containers, one, or a batch into a folder.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "Batch.h"
#include "CodePage.h"
#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "CorvalCodecs.h"
#include "FileChecks.h"
#include "LogFolder.h"
#include "Report.h"
#include "Text.h"
#include "engine/EncodeRefusal.h"

namespace corval::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Holds the command line as parsed. A codec of 0 means that none was asked for, which
// codecOfOutput must tell apart from an explicit choice to detect a contradiction with OUT.
struct EncodeOptions {
    std::vector<std::string> paths;  // IN [OUT], or the inputs of a batch
    OutputOptions output;
    char codec = 0;                  // 0: from OUT's suffix, the default without OUT
    ColorMode color = ColorMode::AsStored;
};

struct EncodeJob {
    std::string input;
    std::string output;  // "-" for standard output
};

// The counts start at zero and stay so on failure, so encodeBatch can add up all outcomes without
// sorting out the failed ones.
struct EncodeOutcome {
    Failure failure;  // failed() when the image was not encoded
    std::uint64_t rawBytes = 0;
    std::uint64_t containerBytes = 0;
    std::uint64_t inputBytes = 0;  // of the image file; 0 for standard input
    std::string geometry;

    // An input size of 0 means unknown, and then no claim is made. Equal sizes do not count as
    // larger.
    bool largerThanInput() const { return inputBytes > 0 && containerBytes > inputBytes; }
};

EncodeOutcome failedWith(Failure failure) {
    EncodeOutcome outcome;
    outcome.failure = std::move(failure);
    return outcome;
}

// The library's own reason where it logged one that the result code does not carry.
Failure writeFailure(const EncodeJob& job, CorvalCodecs::ErrorCode code,
                     const CorvalCodecs& codecs, const cv::Mat& image) {
    // The letter and thread count are read back from the codecs object, so the refusal below is
    // worked out for the settings that object holds.
    const auto letter = static_cast<char>(codecs.params().codec);
    // The library's failure is the starting point. For FileOpenError it is replaced as a whole, by
    // what unwritableOutput finds or else by a plain "cannot be created"; for EncodeError it is
    // only extended.
    Failure failure = libraryFailure(job.output, code);
    // The library's words fit an input it cannot open; for an output the folder says why.
    if (code == CorvalCodecs::FileOpenError)
        if (failure = unwritableOutput(job.output); !failure.failed())
            failure = {job.output, errorName(code), "cannot be created"};
    // An empty refusal means there is nothing to add, and the library's reason stands alone.
    if (code == CorvalCodecs::EncodeError)
        if (const std::string refusal = shardPlanRefusal(image, letter, codecs.params().threads);
            !refusal.empty())
            failure.reason += " " + refusal;
    return failure;
}

// The container's size, or a failure.
Failure writeContainer(const EncodeJob& job, CorvalCodecs& codecs, const cv::Mat& image,
                       std::ostream& out, std::uint64_t& written) {
    // A file is written by the library itself, while standard output gets a container built in
    // memory first. The parameter written is set only on success.
    if (!isStandardStream(job.output)) {
        // The string from onDisk is a temporary, but it lives until the end of this full
        // expression, so the pointer stays valid during the write.
        if (const auto code = codecs.write(onDisk(job.output).c_str(), image); code != CorvalCodecs::Ok)
            return writeFailure(job, code, codecs, image);
        // The size is taken from the finished file. This form of file_size throws on error, which
        // encodeGuarded turns into a failure.
        written = fs::file_size(pathOfArgument(onDisk(job.output)));
        return {};
    }
    // Encoding completes before the first byte goes out, so a failed encode leaves standard output
    // empty.
    CorvalBytes bytes;
    if (const auto code = codecs.encode(image, bytes); code != CorvalCodecs::Ok)
        return writeFailure(job, code, codecs, image);
    out.write(bytes.data.get(), static_cast<std::streamsize>(bytes.size));
    // write may do no more than fill a buffer, so an error such as a closed pipe can first show at
    // the flush. Testing the stream after it covers both steps.
    if (!out.flush())
        return {job.output, "file_write_error", "standard output cannot be written"};
    written = bytes.size;
    return {};
}

// Uses the form of file_size that does not throw: by now the container is written, and an input
// size that cannot be read should cost just the size comparison, not the success.
std::uint64_t fileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size =
        isStandardStream(path) ? 0 : fs::file_size(pathOfArgument(onDisk(path)), error);
    return error ? 0 : size;
}

// Reads the image, writes the container and gathers the numbers for the report. The caller
// provides the codecs object, so it can ask it for its parameters afterwards.
EncodeOutcome encodeOne(const EncodeJob& job, CorvalCodecs& codecs, ColorMode mode,
                        std::ostream& out) {
    const InputImage input = readInputImage(job.input, mode);
    // An empty image is the sign that reading failed; error and problem then hold the code and the
    // words for it.
    if (input.image.empty())
        return failedWith({job.input, input.error, input.problem});
    std::uint64_t written = 0;
    if (Failure failure = writeContainer(job, codecs, input.image, out, written);
        failure.failed())
        return failedWith(std::move(failure));
    const cv::Mat& image = input.image;
    // Raw size is pixels times bytes per pixel over all channels: 1920 x 1080 with three 8-bit
    // channels gives 2,073,600 x 3 = 6,220,800 bytes.
    return {{}, image.total() * image.elemSize(), written, fileSize(job.input),
            tool::geometry(image.cols, image.rows, image.channels())};
}

// The library reports bad input through its result codes, OpenCV and the
// file system by exceptions; either way one image fails, not the batch.
EncodeOutcome encodeGuarded(const EncodeJob& job, CorvalCodecs& codecs, ColorMode mode,
                            std::ostream& out) {
    try {
        return encodeOne(job, codecs, mode, out);
    } catch (const std::exception& error) {
        // The failure names the input, whichever step threw.
        return failedWith({job.input, "exception", error.what()});
    }
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The output's suffix names the codec; --codec must agree with it, and
// without OUT it picks the suffix.
char codecOfOutput(const EncodeOptions& options, const std::string& output) {
    // Standard output has no suffix to read a codec from, so --codec or the default decides.
    if (isStandardStream(output))
        return options.codec != 0 ? options.codec : defaultCodecLetter();
    const char named = codecLetterOfPath(output);
    if (options.codec == 0 && named == 0)
        throw UsageError("OUT must end in " + containerSuffixList() +
                         ", the suffix that names its codec (several images take -o DIR)");
    // This catches a suffix of another codec as well as one that names none; the message mentions
    // the conflicting suffix only in the first case.
    if (options.codec != 0 && named != options.codec)
        throw UsageError("with --codec " + std::string(1, options.codec) + " (" +
                         std::string(codecLabel(options.codec)) + ") OUT must end in " +
                         containerSuffix(options.codec) +
                         (named == 0 ? std::string() : ", not " + containerSuffix(named)));
    // After the checks above, codec is either 0 or equal to named, so suffix and codec agree in
    // what is returned.
    return options.codec != 0 ? options.codec : named;
}

// Settles the two names only. Whether a given OUT has a fitting suffix is left to codecOfOutput,
// and whether it may be written to requireUsableOutput.
EncodeJob singleJob(const EncodeOptions& options) {
    if (options.paths.size() > 2)
        throw UsageError("encode takes IN [OUT], or several images with -o DIR");
    const std::string& input = options.paths.front();
    if (options.paths.size() == 2)
        return {input, options.paths[1]};
    if (isStandardStream(input))
        throw UsageError("with - as IN, name OUT (- for standard output)");
    // The made-up name carries the suffix of the codec that will be used, so codecOfOutput can
    // read the same codec back from it.
    return {input, withSuffix(input, containerSuffix(options.codec != 0 ? options.codec : defaultCodecLetter()))};
}

// The library would write OUT by name, so an OUT that is the input file, even through a link, has
// to be refused before encoding starts.
void requireUsableOutput(const EncodeJob& job) {
    if (isStandardStream(job.output)) {
        if (isTerminal(StandardStream::Output))
            throw UsageError("standard output is a terminal; send the container to a file or "
                             "a pipe");
        return;
    }
    if (isSameFile(job.input, job.output))
        throw UsageError("IN and OUT are one file; encoding would overwrite the image");
}

// Empty when the codec in use is already the smallest one, since there is nothing better to
// suggest. The text starts with a semicolon because it is appended to a report line.
std::string smallerCodecHint(char letter) {
    if (letter == kSmallestCodecLetter)
        return {};
    return "; --codec " + std::string(codecByLetter(kSmallestCodecLetter)->name) +
           " makes smaller containers";
}

// A container larger than the file it came from is worth a word: the file was
// compressed better, and the codec that compresses most may be the better choice.
std::string largerNote(const EncodeJob& job, const EncodeOutcome& outcome, char letter) {
    // The comparison is with the image file, not with the raw pixels: a 500,000-byte input and a
    // 600,000-byte container give the note even if the raw image is far larger.
    if (!outcome.largerThanInput())
        return {};
    return "; larger than " + job.input + " (" + groupedDigits(outcome.inputBytes) + " bytes)" +
           smallerCodecHint(letter);
}

// The checks of the command line come first, then settledBeforeWriting, and only then the
// encoding. A status from settledBeforeWriting ends the command with the input unread.
ExitStatus encodeSingle(const EncodeOptions& options, std::ostream& out) {
    const EncodeJob job = singleJob(options);
    requireUsableOutput(job);
    const char letter = codecOfOutput(options, job.output);
    if (const auto settled = settledBeforeWriting(job.output, options.output, out))
        return *settled;
    CorvalCodecs codecs({letter, options.output.threads});
    // The time covers reading the image, encoding and writing, but not the construction of the
    // codecs object.
    const auto start = Clock::now();
    const EncodeOutcome outcome = encodeGuarded(job, codecs, options.color, out);
    if (outcome.failure.failed()) {
        complain(outcome.failure);
        return kOperationFailed;
    }
    if (isStandardStream(job.output))
        return kSuccess;  // standard output carries the container alone
    // The thread count comes from the codecs object and not from the option, so the line shows
    // what the object was working with.
    out << job.output << ": " << outcome.geometry << ", " << codecLabel(letter) << ", "
        << groupedDigits(outcome.containerBytes) << " bytes ("
        << percentOf(outcome.containerBytes, outcome.rawBytes) << " of raw), "
        << counted(static_cast<std::uint64_t>(codecs.params().threads), "thread", "threads")
        << ", " << millisecondsSince(start) << " ms" << largerNote(job, outcome, letter) << '\n';
    return kSuccess;
}

// Two inputs with one stem would write one container; refuse before writing.
std::vector<EncodeJob> batchJobs(const EncodeOptions& options, char letter) {
    // The jobs keep the order of options.paths, so one index fits both lists.
    std::vector<EncodeJob> jobs;
    std::map<std::string, std::string> inputOf;
    for (const std::string& input : options.paths) {
        if (isStandardStream(input))
            throw UsageError("a batch reads files; - (standard input) takes IN OUT");
        const std::string output =
            inFolder(options.output.outputDir, input, containerSuffix(letter));
        // This happens when an input already lies in the output folder under the container's
        // suffix, so that its own name is made again.
        if (isSameFile(input, output))
            throw UsageError(input + " would be overwritten by its own container");
        // cat.png and cat.jpg share the stem cat and so the output name. The map keeps the earlier
        // input, which lets the message name both.
        const auto [at, fresh] = inputOf.emplace(output, input);
        if (!fresh)
            throw UsageError(at->second + " and " + input + " would both be written to " + output);
        jobs.push_back({input, output});
    }
    return jobs;
}

ExitStatus encodeBatch(const EncodeOptions& options, std::ostream& out) {
    // A batch has no OUT whose suffix could name the codec, so --codec or the default holds for
    // all its images.
    const char letter = options.codec != 0 ? options.codec : defaultCodecLetter();
    const std::vector<EncodeJob> jobs = batchJobs(options, letter);
    std::vector<std::string> outputs;
    for (const EncodeJob& job : jobs)
        outputs.push_back(job.output);
    // Sized in advance so that each callback fills its own element and the vector never moves
    // while references to it are in use.
    std::vector<EncodeOutcome> outcomes(jobs.size());
    const auto batch = runBatch(
        options.paths, outputs, options.output,
        [&](std::size_t i, int threads) {
            // Each image gets its own codecs object, built with the thread count runBatch passes
            // for that call.
            CorvalCodecs codecs({letter, threads});
            outcomes[i] = encodeGuarded(jobs[i], codecs, options.color, out);
            // runBatch is given only the failure; the sizes stay in outcomes for the totals below.
            return outcomes[i].failure;
        },
        out);
    if (!batch)
        return kOperationFailed;
    // Images that failed, or for which no callback ran, still hold zeros, so the totals and the
    // percentage cover just the encoded ones.
    std::uint64_t rawBytes = 0;
    std::uint64_t containerBytes = 0;
    std::size_t larger = 0;
    for (const EncodeOutcome& outcome : outcomes) {
        rawBytes += outcome.rawBytes;
        containerBytes += outcome.containerBytes;
        larger += outcome.largerThanInput() ? 1 : 0;
    }
    out << "encoded " << batch->done << " of " << jobs.size() << " images into "
        << options.output.outputDir << " with " << codecLabel(letter) << ": "
        << groupedDigits(rawBytes) << " raw bytes -> " << groupedDigits(containerBytes) << " ("
        << percentOf(containerBytes, rawBytes) << ")" << batch->summary();
    // The hint is given once for the whole batch, after the number of containers that outgrew
    // their image file.
    if (larger > 0)
        out << "; " << counted(larger, "container is", "containers are")
            << " larger than the image file" << (larger == 1 ? "" : "s") << smallerCodecHint(letter);
    out << '\n';
    return batch->status();
}

} // namespace

// The help texts are put together from the codec tables, so the suffixes and names in them follow
// the default codec. The bound fields are filled at parse time, after this function has returned,
// which is why options is a pointer passed on to singleOrBatch.
CommandRun setupEncode(CLI::App& command) {
    const auto options = optionsWithFiles<EncodeOptions>(
        command, "IN [OUT]: OUT by default IN with the codec's suffix, - reads standard input or "
                 "writes standard output; or the images of a batch with -o DIR");
    addOutputOptions(command, options->output,
                     "Encode every input into DIR/<name>" + containerSuffix(defaultCodecLetter()) +
                         " (or the suffix of --codec)",
                     "Threads for each image");
    addCodec(command, options->codec,
             "The codec: " + codecChoices() + "; by default the one OUT's suffix names, " +
                 std::string(codecLabel(defaultCodecLetter())) + " without OUT");
    addColorFlags(command, options->color);
    return singleOrBatch(options, encodeSingle, encodeBatch);
}

} // namespace corval::tool
