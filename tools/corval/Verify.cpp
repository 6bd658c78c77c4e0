// verify: decode containers and, given the original, compare every pixel.
#include <memory>
#include <set>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerInput.h"
#include "CorvalCodecs.h"
#include "ImageCompare.h"
#include "Json.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

struct VerifyOptions {
    std::vector<std::string> paths;  // IN [ORIGINAL], or containers
    int threads = -1;
    ColorMode color = ColorMode::AsStored;
    bool json = false;
};

std::string layoutOf(const cv::Mat& image) {
    return geometry(image.cols, image.rows, image.channels());
}

std::string structureChecked(const CheckedContainer& container) {
    return "the header and the structure of its " +
           counted(container.layout.shards.size(), "shard", "shards") +
           " are sound";
}

// A decode does not look inside the payloads of every codec alike; say what
// it could find in those of this codec. Of the three, only PNG files carry
// checksums (of every chunk, and zlib's of the pixel data).
std::string whatDecodeFinds(char codec) {
    if (codec == 'p')
        return "PNG payloads carry checksums, and every one held";
    return std::string(codecLabel(codec)) +
           " payloads carry no checksum: damage inside them is found only by comparing with "
           "the original (corval verify IN ORIGINAL)";
}

// Why decoded is not the original's image, or no failure.
Failure differenceFrom(const std::string& input, const std::string& originalPath,
                       const cv::Mat& decoded, const cv::Mat& original) {
    const std::string differs = "differs from " + originalPath;
    // The layouts come first because differingPixels requires equal ones. The joint of a single
    // space lets the reason go on from the file name, as in "a.qrvl differs from b.png".
    if (!sameLayout(decoded, original))
        return {input, "differs", differs + ": " + layoutOf(decoded) + " against " + layoutOf(original),
                " "};
    // total() counts pixels, not channel values: an image of 2268 x 1512 x 3 has 3,429,216. A
    // pixel that differs in two channels counts once.
    if (const PixelDifference difference = differingPixels(decoded, original);
        difference.pixels > 0)
        return {input, "differs",
                formatted("%s in %s of %s pixels, first at x %d, y %d", differs.c_str(),
                          groupedDigits(difference.pixels).c_str(),
                          groupedDigits(decoded.total()).c_str(), difference.first.x,
                          difference.first.y),
                " "};
    return {};
}

void addGeometry(Json& object, const cv::Mat& image) {
    object["cols"] = image.cols;
    object["rows"] = image.rows;
    object["channels"] = image.channels();
}

ExitStatus compareWithOriginal(const std::string& input, const std::string& originalPath,
                               const cv::Mat& decoded, const VerifyOptions& options,
                               std::ostream& out) {
    // The color mode converts the original alone, not the decoded image. For a one-channel
    // container made from a color photo, the original has to be read as Gray too, or the
    // comparison ends at 1 against 3 channels.
    const InputImage original = readInputImage(originalPath, options.color);
    // The failure carries the original's path, so that the message names the file that could not
    // be read and not the container.
    if (original.image.empty()) {
        report(Failure{originalPath, original.error, original.problem}, options.json, out);
        return kOperationFailed;
    }
    if (const Failure differs = differenceFrom(input, originalPath, decoded, original.image);
        differs.failed()) {
        report(differs, options.json, out);
        return kOperationFailed;
    }
    if (options.json) {
        Json json = {{"file", input}, {"original", originalPath}};
        addGeometry(json, decoded);
        json["verdict"] = "matches";
        printJson(out, json);
    } else {
        out << input << " matches " << originalPath << ": " << layoutOf(decoded)
            << ", every pixel equal\n";
    }
    return kSuccess;
}

struct Decoded {
    cv::Mat image;
    CheckedContainer container;
};

// The container at path decoded, or its failure.
Decoded decodeContainer(const std::string& path, int threads, Failure& failure) {
    // The load and the check both assign failure, so a success also empties it. The caller has to
    // look at failure before using the result: after a failed load or check that is an empty
    // Decoded, and after a failed decode its image does not count.
    const LoadedContainer loaded = loadContainer(path);
    if ((failure = loaded.failure).failed())
        return {};
    CheckedContainer checked = checkContainer(path, loaded.bytes);
    if ((failure = checked.failure).failed())
        return {};
    Decoded decoded{{}, std::move(checked)};
    CorvalCodecs codecs({defaultCodecLetter(), threads});
    // The reason is worded for containers instead of coming from libraryFailure; errorName still
    // gives scripts the usual name of the code.
    if (const auto code = codecs.decode(decoded.image, loaded.bytes); code != CorvalCodecs::Ok)
        failure = {path, errorName(code), "damaged container: a shard's payload does not decode"};
    return decoded;
}

void printWarnings(const std::string& path, const CheckedContainer& container,
                   std::ostream& out) {
    for (const std::string& warning : container.warnings)
        out << path << ": warning: " << warning << '\n';
}

// The codecs of the containers verified without their original.
using CodecsSeen = std::set<char>;

// Carries the payload note in each document, as the summary runVerify prints at the end is plain
// text.
void printSoundJson(const std::string& path, const Decoded& decoded, std::ostream& out) {
    const CheckedContainer& container = decoded.container;
    Json json = containerJson(path, container);
    addGeometry(json, decoded.image);
    json["shards"] = container.layout.shards.size();
    json["verdict"] = "sound";
    json["payloads"] = whatDecodeFinds(container.codec());
    addWarnings(json, container);
    printJson(out, json);
}

ExitStatus verifyDecoded(const std::string& path, const std::string& original,
                         const Decoded& decoded, const VerifyOptions& options, CodecsSeen& seen,
                         std::ostream& out) {
    // Returning here keeps seen empty in JSON mode, since the insert below is the only one and a
    // comparison skips it. runVerify then adds no plain lines that would break the stream of JSON
    // documents.
    if (options.json && original.empty()) {
        printSoundJson(path, decoded, out);
        return kSuccess;
    }
    ExitStatus status = kSuccess;
    if (!original.empty()) {
        status = compareWithOriginal(path, original, decoded.image, options, out);
    } else {
        out << path << ": decodes to " << layoutOf(decoded.image) << "; "
            << structureChecked(decoded.container) << '\n';
        seen.insert(decoded.container.codec());
    }
    // Printed after a failed comparison too: the warnings concern the container, not the match.
    if (!options.json)
        printWarnings(path, decoded.container, out);
    return status;
}

// Whatever one file throws, the others are still verified.
ExitStatus verifyOne(const std::string& path, const std::string& original,
                     const VerifyOptions& options, CodecsSeen& seen, std::ostream& out) {
    // Declared outside the try block so that a failure from decodeContainer and one built from an
    // exception share the report below. An exception thrown while comparing or printing ends up
    // there as well.
    Failure failure;
    try {
        const Decoded decoded = decodeContainer(path, options.threads, failure);
        if (!failure.failed())
            return verifyDecoded(path, original, decoded, options, seen, out);
    } catch (const std::exception& error) {
        failure = {path, "exception", error.what()};
    }
    report(failure, options.json, out);
    return kOperationFailed;
}

// Two files are a container and its original, unless the second is a
// container too.
bool secondIsOriginal(const std::vector<std::string>& paths) {
    // The size is tested first, so paths[1] exists when it is read. Three or more paths are each
    // verified as containers.
    return paths.size() == 2 && !looksLikeContainer(paths[1]);
}

ExitStatus runVerify(const VerifyOptions& options, std::ostream& out) {
    CodecsSeen seen;
    if (secondIsOriginal(options.paths))
        return verifyOne(options.paths[0], options.paths[1], options, seen, out);
    ExitStatus status = kSuccess;
    // A failure is remembered but does not end the loop: one bad container among ten still leaves
    // the other nine verified, and the status is kOperationFailed.
    for (const std::string& path : options.paths)
        if (verifyOne(path, {}, options, seen, out) != kSuccess)
            status = kOperationFailed;
    // Walks the table and not the set, so the notes come in the table's order and once per codec:
    // three PNG containers give one line. A codec gets into seen only through a container that
    // decoded.
    for (const CodecEntry& codec : codecTable())
        if (const auto letter = static_cast<char>(codec.letter); seen.count(letter))
            out << whatDecodeFinds(letter) << '\n';
    return status;
}

} // namespace

CommandRun setupVerify(CLI::App& command) {
    const auto options = optionsWithFiles<VerifyOptions>(
        command, "Container files (- for standard input), or one container and the image it was "
                 "made from");
    addThreads(command, options->threads, "Threads");
    addColorFlags(command, options->color);
    addJson(command, options->json);
    // The options are filled in after this function has returned, so the returned function holds
    // the pointer and reads the values only when it runs.
    return [options](std::ostream& out) { return runVerify(*options, out); };
}

} // namespace corval::tool
