// verify: decode containers and, given the original, compare every pixel.
#include <memory>
#include <optional>
#include <set>

#include <CLI/CLI.hpp>

#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerInput.h"
#include "CorvalCodecs.h"
#include "ImageCompare.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

struct VerifyOptions {
    std::vector<std::string> paths;  // IN [ORIGINAL], or containers
    int threads = -1;
    ColorMode color = ColorMode::AsStored;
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

ExitStatus compareWithOriginal(const std::string& input, const std::string& originalPath,
                               const cv::Mat& decoded, ColorMode color, std::ostream& out) {
    const InputImage original = readInputImage(originalPath, color);
    if (original.image.empty()) {
        complain(Failure{originalPath, original.error, original.problem});
        return kOperationFailed;
    }
    const std::string verdict = input + " differs from " + originalPath;
    if (!sameLayout(decoded, original.image)) {
        complain(verdict + ": " + layoutOf(decoded) + " against " + layoutOf(original.image));
        return kOperationFailed;
    }
    if (const PixelDifference difference = differingPixels(decoded, original.image);
        difference.pixels > 0) {
        complain(formatted("%s in %s of %s pixels, first at x %d, y %d", verdict.c_str(),
                           groupedDigits(difference.pixels).c_str(),
                           groupedDigits(decoded.total()).c_str(), difference.first.x,
                           difference.first.y));
        return kOperationFailed;
    }
    out << input << " matches " << originalPath << ": " << layoutOf(decoded)
        << ", every pixel equal\n";
    return kSuccess;
}

struct Decoded {
    cv::Mat image;
    CheckedContainer container;
};

// The container at path decoded, or nothing after its failure is reported.
std::optional<Decoded> decodeContainer(const std::string& path, int threads) {
    const LoadedContainer loaded = loadContainer(path);
    if (loaded.failure.failed()) {
        complain(loaded.failure);
        return std::nullopt;
    }
    CheckedContainer checked = checkContainer(path, loaded.bytes);
    if (checked.failure.failed()) {
        complain(checked.failure);
        return std::nullopt;
    }
    Decoded decoded{{}, std::move(checked)};
    CorvalCodecs codecs({defaultCodecLetter(), threads});
    if (const auto code = codecs.decode(decoded.image, loaded.bytes); code != CorvalCodecs::Ok) {
        complain(Failure{path, errorName(code),
                         "damaged container: a shard's payload does not decode"});
        return std::nullopt;
    }
    return decoded;
}

void printWarnings(const std::string& path, const CheckedContainer& container,
                   std::ostream& out) {
    for (const std::string& warning : container.warnings)
        out << path << ": warning: " << warning << '\n';
}

// The codecs of the containers verified without their original.
using CodecsSeen = std::set<char>;

ExitStatus verifyOne(const std::string& path, const std::string& original,
                     const VerifyOptions& options, CodecsSeen& seen, std::ostream& out) {
    const std::optional<Decoded> decoded = decodeContainer(path, options.threads);
    if (!decoded)
        return kOperationFailed;
    ExitStatus status = kSuccess;
    if (!original.empty()) {
        status = compareWithOriginal(path, original, decoded->image, options.color, out);
    } else {
        out << path << ": decodes to " << layoutOf(decoded->image) << "; "
            << structureChecked(decoded->container) << '\n';
        seen.insert(decoded->container.codec());
    }
    printWarnings(path, decoded->container, out);
    return status;
}

// Two files are a container and its original, unless the second is a
// container too.
bool secondIsOriginal(const std::vector<std::string>& paths) {
    return paths.size() == 2 && !looksLikeContainer(paths[1]);
}

ExitStatus runVerify(const VerifyOptions& options, std::ostream& out) {
    CodecsSeen seen;
    if (secondIsOriginal(options.paths))
        return verifyOne(options.paths[0], options.paths[1], options, seen, out);
    ExitStatus status = kSuccess;
    for (const std::string& path : options.paths)
        if (verifyOne(path, {}, options, seen, out) != kSuccess)
            status = kOperationFailed;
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
    return [options](std::ostream& out) { return runVerify(*options, out); };
}

} // namespace corval::tool
