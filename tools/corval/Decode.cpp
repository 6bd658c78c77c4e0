// decode: containers back into image files of any format OpenCV writes.
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "Batch.h"
#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerInput.h"
#include "CorvalCodecs.h"
#include "FileChecks.h"
#include "ImageOutput.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

// --rows FIRST:END, either side left out as in a Python slice; negative
// numbers count from the image's end.
struct RowsOption {
    std::optional<long long> first;
    std::optional<long long> end;
};

// Filled by CLI11 while it parses the command line. The fields stay plain text here; singleJob and
// batchJobs turn them into suffixes and row bounds before any container is read.
struct DecodeOptions {
    std::vector<std::string> paths;  // IN [OUT], or the containers of a batch
    OutputOptions output;
    std::string format;              // for standard output, default names and batches
    std::string rows_text;           // --rows as given, empty when not
};

// One side of --rows: empty text gives no number, which rowIndex later replaces with its fallback.
// The option parameter is the whole --rows text and serves just the error message.
std::optional<long long> rowNumber(const std::string& text, const std::string& option) {
    if (text.empty())
        return std::nullopt;
    long long number = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // from_chars takes a leading minus but no plus sign or leading space, and reports a number too
    // large for long long as an error. Comparing stop with end refuses trailing text: for 12x it
    // stops at the x.
    if (error != std::errc() || stop != end)
        throw UsageError("--rows " + option + ": " + text + " is not a row number");
    return number;
}

std::optional<RowsOption> rowsOption(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    const std::size_t colon = text.find(':');
    // Exactly one colon is required, so a Python step as in 0:100:2 is refused, and so is a lone
    // number. A lone ":" passes with both sides empty and selects the whole image.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        throw UsageError("--rows takes FIRST:END (either may be left out), got " + text);
    // With "10:" the second substr starts at the text's length, which is allowed and yields an
    // empty string, so END stays unset.
    return RowsOption{rowNumber(text.substr(0, colon), text), rowNumber(text.substr(colon + 1), text)};
}

// Python's slice rules on an image of `rows` rows: negative numbers count
// from the end, and both ends are clipped to the image.
std::int32_t rowIndex(std::optional<long long> given, std::int32_t fallback, std::int32_t rows) {
    if (!given)
        return fallback;
    // For 100 rows, -10 becomes 90, while -250 is first raised to -100 and becomes 0. A positive
    // 250 passes through here and is cut to 100 by the clamp below, so the result always fits the
    // 32-bit row type.
    const long long from_end = *given < 0 ? std::max<long long>(*given, -rows) + rows : *given;
    return static_cast<std::int32_t>(std::clamp<long long>(from_end, 0, rows));
}

// Everything decodeOne needs for one container, settled before decoding starts. The rows are still
// as given, since negative and missing bounds can be resolved only once the image's height is
// known.
struct DecodeJob {
    std::string input;
    std::string output;  // "-" for standard output
    std::string suffix;  // the format written
    std::optional<RowsOption> rows;
};

// A default Failure means success; geometry is filled only then.
struct DecodeOutcome {
    Failure failure;
    std::string geometry;
};

DecodeOutcome failedWith(Failure failure) { return {std::move(failure), {}}; }

// Writes the bounds back as FIRST:END for the no_rows message, a missing side staying empty.
std::string rowsText(const RowsOption& rows) {
    return (rows.first ? std::to_string(*rows.first) : "") + ":" + (rows.end ? std::to_string(*rows.end) : "");
}

// Loads, checks, decodes and writes one container, stopping at the first step that fails. Expected
// problems come back as a Failure; exceptions pass through to decodeGuarded.
DecodeOutcome decodeOne(const DecodeJob& job, int threads, std::ostream& out) {
    const LoadedContainer loaded = loadContainer(job.input);
    if (loaded.failure.failed())
        return failedWith(loaded.failure);
    // The check comes before decoding because it also supplies the layout, whose row count is
    // needed to resolve --rows.
    const CheckedContainer checked = checkContainer(job.input, loaded.bytes);
    if (checked.failure.failed())
        return failedWith(checked.failure);
    // The codec letter here is the tool's default, not one read from the container; decode has no
    // option for it.
    CorvalCodecs codecs({defaultCodecLetter(), threads});
    cv::Mat image;
    CorvalCodecs::ErrorCode code = CorvalCodecs::Ok;
    if (job.rows) {
        const std::int32_t rows = checked.layout.rows;
        const std::int32_t first = rowIndex(job.rows->first, 0, rows);
        const std::int32_t end = rowIndex(job.rows->end, rows, rows);
        // Clipping can leave nothing to decode: on 100 rows, 200:300 becomes 100 to 100, and 60:40
        // runs backwards. Both are reported as a failure of this input instead of being passed to
        // decodeRows.
        if (first >= end)
            return failedWith({job.input, "no_rows",
                               "--rows " + rowsText(*job.rows) + " holds none of the image's " +
                                   std::to_string(rows) + " rows"});
        code = codecs.decodeRows(image, loaded.bytes, first, end);
    } else {
        code = codecs.decode(image, loaded.bytes);
    }
    if (code != CorvalCodecs::Ok)
        return failedWith({job.input, errorName(code),
                           "damaged container: a shard's payload does not decode"});
    // The image is written only after the decode has returned Ok, so a container that fails to
    // decode does not reach writeImage.
    if (Failure failure = writeImage(image, job.output, job.suffix, out); failure.failed())
        return failedWith(std::move(failure));
    return {{}, geometry(image.cols, image.rows, image.channels())};
}

// Turns an exception into a failure of this one job, so a batch callback returns it like any other
// failure. Usage errors are not caught here, as they are thrown while the jobs are built.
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
    // The suffix keeps its dot and letter case, as in .TIFF for scan.TIFF. An OUT without a suffix
    // gives an empty string, which requireImageWriter then has to judge.
    if (!output.empty() && !isStandardStream(output))
        return std::filesystem::path(output).extension().string();
    return imageSuffix(options.format.empty() ? "png" : options.format);
}

// An empty output stands for a name the tool makes itself; the message then shows the suffix, as
// there is no OUT to quote.
void requireImageWriter(const std::string& output, const std::string& suffix) {
    if (!haveImageWriter(suffix))
        throw UsageError((isStandardStream(output) || output.empty() ? suffix : output) +
                         ": OpenCV writes no image format with this suffix");
}

// Builds the job for the single form and makes its usage checks, so that a wrong command line is
// refused before input is read. The paths must not be empty.
DecodeJob singleJob(const DecodeOptions& options) {
    if (options.paths.size() > 2)
        throw UsageError("decode takes IN [OUT], or several containers with -o DIR");
    const std::string& input = options.paths.front();
    std::string output = options.paths.size() == 2 ? options.paths[1] : std::string();
    const std::string suffix = formatSuffix(options, output);
    // Letter case is ignored in the comparison. Without OUT, or with -, the suffix came from
    // --format itself and cannot contradict it.
    if (!options.format.empty() && !suffix.empty() &&
        lowerCase(suffix) != lowerCase(imageSuffix(options.format)))
        throw UsageError("--format " + options.format + " contradicts OUT's suffix " + suffix +
                         ", which names the format; leave one of them out");
    requireImageWriter(output, suffix);
    // The default name is IN with its suffix replaced, so scan.qrvl becomes scan.png without
    // --format. Standard input has no name to derive one from.
    if (output.empty()) {
        if (isStandardStream(input))
            throw UsageError("with - as IN, name OUT (- for standard output)");
        output = withSuffix(input, suffix);
    }
    if (isStandardStream(output) && isTerminal(StandardStream::Output))
        throw UsageError("standard output is a terminal; send the image to a file or a pipe");
    if (!isStandardStream(output) && isSameFile(input, output))
        throw UsageError("IN and OUT are one file; decoding would overwrite the container");
    return {input, output, suffix, rowsOption(options.rows_text)};
}

ExitStatus decodeSingle(const DecodeOptions& options, std::ostream& out) {
    const DecodeJob job = singleJob(options);
    // A status returned here ends the command before the container is loaded.
    if (const auto settled = settledBeforeWriting(job.output, options.output, out))
        return *settled;
    const DecodeOutcome outcome = decodeGuarded(job, options.output.threads, out);
    if (outcome.failure.failed()) {
        complain(outcome.failure);
        return kOperationFailed;
    }
    // With - as OUT the image itself goes to out, and a report line after it would become part of
    // the image data.
    if (!isStandardStream(job.output))
        out << job.output << ": " << outcome.geometry << ", from " << job.input << '\n';
    return kSuccess;
}

// Builds the jobs in the order of options.paths, which decodeBatch relies on when it looks them up
// by index. Any refusal is thrown before the first image is written.
std::vector<DecodeJob> batchJobs(const DecodeOptions& options) {
    const std::string suffix = formatSuffix(options, {});
    requireImageWriter({}, suffix);
    // Parsed once but resolved for each image by its own height: -10: takes the last ten rows of a
    // 100-row image and of a 4000-row one alike.
    const std::optional<RowsOption> rows = rowsOption(options.rows_text);
    std::vector<DecodeJob> jobs;
    std::map<std::string, std::string> inputOf;
    for (const std::string& input : options.paths) {
        if (isStandardStream(input))
            throw UsageError("a batch reads files; - (standard input) takes IN OUT");
        const std::string output = inFolder(options.output.outputDir, input, suffix);
        if (isSameFile(input, output))
            throw UsageError(input + " would be overwritten by its own image");
        // emplace leaves an existing entry alone, so at->second is the earlier input. For a/x.qrvl
        // and b/x.qrvl, both bound for x.png in the folder, the message can name the two.
        const auto [at, fresh] = inputOf.emplace(output, input);
        if (!fresh)
            throw UsageError(at->second + " and " + input + " would both be written to " + output);
        jobs.push_back({input, output, suffix, rows});
    }
    return jobs;
}

ExitStatus decodeBatch(const DecodeOptions& options, std::ostream& out) {
    const std::vector<DecodeJob> jobs = batchJobs(options);
    std::vector<std::string> outputs;
    for (const DecodeJob& job : jobs)
        outputs.push_back(job.output);
    // The callback borrows jobs and out by reference and hands back just the failure. Its index i
    // must mean the same entry in options.paths, outputs and jobs.
    const auto batch = runBatch(
        options.paths, outputs, options.output,
        [&](std::size_t i, int threads) { return decodeGuarded(jobs[i], threads, out).failure; },
        out);
    if (!batch)
        return kOperationFailed;
    // All jobs share one suffix, so the first one speaks for the batch; this needs at least one
    // job.
    out << "decoded " << batch->done << " of " << jobs.size() << " containers into "
        << options.output.outputDir << " as " << jobs.front().suffix << batch->summary() << '\n';
    return batch->status();
}

} // namespace

// CLI11 keeps references to the fields bound here and fills them when it parses, after this
// function has returned. The options therefore live behind a pointer that is handed on to
// singleOrBatch along with both handlers.
CommandRun setupDecode(CLI::App& command) {
    const auto options = optionsWithFiles<DecodeOptions>(
        command, "IN [OUT]: OUT's suffix names the format; by default IN with the suffix of "
                 "--format; - reads standard input or writes standard output; or the containers "
                 "of a batch with -o DIR");
    addOutputOptions(command, options->output,
                     "Decode every container into DIR/<name>.png (or the --format given)",
                     "Threads for each container");
    command.add_option("--format", options->format,
                       "The image format when OUT is -, not given, or a batch: png (the "
                       "default), tiff, bmp, ppm, ...")
        ->type_name("SUFFIX");
    command
        .add_option("--rows", options->rows_text,
                    "Decode only rows FIRST to END - 1, as a Python slice: either side may be "
                    "left out, negative numbers count from the end. Only the shards holding "
                    "those rows are read (corval info lists them), and only they are checked")
        ->type_name("FIRST:END");
    return singleOrBatch(options, decodeSingle, decodeBatch);
}

} // namespace corval::tool
