// corval: encode, inspect, verify, decode and measure containers from the
// command line, on the library's public interface.
#include <iostream>

#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "Commands.h"
#include "Text.h"

namespace corval::tool {

namespace {

// The QOI shard codec reports every shard on std::cout. The tool's standard
// output is a table or JSON for people and scripts, so those lines go nowhere
// and the tool writes through the original stream buffer instead.
class DiscardBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class CodecChatterSilenced {
public:
    CodecChatterSilenced() : original_(std::cout.rdbuf(&discard_)), out_(original_) {}
    ~CodecChatterSilenced() {
        out_.flush();
        std::cout.rdbuf(original_);
    }
    CodecChatterSilenced(const CodecChatterSilenced&) = delete;
    CodecChatterSilenced& operator=(const CodecChatterSilenced&) = delete;

    std::ostream& out() { return out_; }

private:
    DiscardBuffer discard_;
    std::streambuf* original_;
    std::ostream out_;
};


void addColorFlags(CLI::App& command, ColorMode& mode) {
    auto* gray = command.add_flag_callback(
        "--gray", [&mode] { mode = ColorMode::Gray; }, "Convert the image to one 8-bit channel");
    auto* color = command.add_flag_callback(
        "--color", [&mode] { mode = ColorMode::Color; },
        "Convert the image to three 8-bit channels");
    gray->excludes(color);
}

CLI::Option* addThreads(CLI::App& command, int& threads) {
    return command.add_option("--threads", threads, "Threads; -1 uses every core")
        ->capture_default_str();
}

const auto kCodecLetter = CLI::IsMember({"q", "p", "b"});

void addEncode(CLI::App& app, EncodeOptions& options) {
    auto* command = app.add_subcommand(
        "encode",
        "Encode an image into a container: corval encode IN OUT.qrvl, or several images "
        "with -o DIR (8-bit images with 1 or 3 channels; --gray or --color converts others)");
    command->add_option("FILES", options.paths, "IN OUT, or the images of a batch with -o DIR")
        ->required();
    command->add_option("-o,--output-dir", options.outputDir,
                        "Encode every input into DIR/<name>.qrvl (or .prvl, .brvl)")
        ->type_name("DIR");
    command->add_option("--codec", options.codec,
                        "q (QOI), p (PNG) or b (BMP); by default the one OUT's suffix names, "
                        "q for a batch")
        ->check(kCodecLetter);
    addThreads(*command, options.threads);
    addColorFlags(*command, options.color);
}

void addDecode(CLI::App& app, DecodeOptions& options) {
    auto* command = app.add_subcommand(
        "decode", "Decode a container into any image file OpenCV writes: corval decode IN OUT.png");
    command->add_option("IN", options.input, "Container file")->required();
    command->add_option("OUT", options.output, "Image file; its suffix names the format")
        ->required();
    addThreads(*command, options.threads);
}

void addInfo(CLI::App& app, InfoOptions& options) {
    auto* command = app.add_subcommand(
        "info", "Show a container's codec, geometry, shard table and size: corval info IN");
    command->add_option("IN", options.input, "Container file")->required();
    command->add_flag("--json", options.json, "Print JSON for scripts");
}

void addVerify(CLI::App& app, VerifyOptions& options) {
    auto* command = app.add_subcommand(
        "verify",
        "Decode a container and, given the original image, compare every pixel; the exit "
        "status is the verdict: corval verify IN [ORIGINAL]");
    command->add_option("IN", options.input, "Container file")->required();
    command->add_option("ORIGINAL", options.original, "Image to compare with");
    addThreads(*command, options.threads);
    addColorFlags(*command, options.color);
}

void addBench(CLI::App& app, BenchOptions& options) {
    auto* command = app.add_subcommand(
        "bench",
        "Measure size and MB/s of every codec at each thread count, next to OpenCV's PNG, "
        "the reference QOI coder and memcpy: corval bench [IMAGES...]");
    command->add_option("IMAGES", options.images,
                        "Images to measure; by default Debian's libjxl-testdata flower.png");
    command->add_option("--threads", options.threads,
                        "Comma-separated thread counts (default 1 and every hardware thread)")
        ->type_name("LIST")
        ->delimiter(',')
        ->allow_extra_args(false);  // so that the images after it stay images
    command->add_option("--runs", options.runs, "Timed runs per measurement; the median is shown")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    command->add_flag("--json", options.json, "Print JSON for scripts");
    command->add_option("--plot", options.plot, "Also draw throughput against threads into FILE.png")
        ->type_name("FILE");
    command->add_option("--out", options.outputDir,
                        "Save each codec's container of every image into DIR")
        ->type_name("DIR");
    addColorFlags(*command, options.color);
}

struct AllOptions {
    EncodeOptions encode;
    DecodeOptions decode;
    InfoOptions info;
    VerifyOptions verify;
    BenchOptions bench;
};

ExitStatus runParsed(const CLI::App& app, const AllOptions& options, std::ostream& out) {
    if (app.got_subcommand("encode"))
        return runEncode(options.encode, out);
    if (app.got_subcommand("decode"))
        return runDecode(options.decode, out);
    if (app.got_subcommand("info"))
        return runInfo(options.info, out);
    if (app.got_subcommand("verify"))
        return runVerify(options.verify, out);
    return runBench(options.bench, out);
}

} // namespace

// CLI11 would only say that a command is missing; a mistyped one deserves its name.
void requireKnownCommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-')
        return;
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->check_name(argv[1]))
            return;
    throw UsageError(std::string("no command named ") + argv[1] +
                     "; the commands are encode, decode, info, verify and bench");
}

ExitStatus usageError(const std::string& message) {
    complain(message);
    std::cerr << "Run with --help for more information.\n";
    return kUsageError;
}

int run(int argc, char** argv) {
    CLI::App app("corval: sharded parallel image containers (.qrvl QOI, .prvl PNG, .brvl BMP)");
    app.name("corval");
    app.require_subcommand(1);
    AllOptions options;
    addEncode(app, options.encode);
    addDecode(app, options.decode);
    addInfo(app, options.info);
    addVerify(app, options.verify);
    addBench(app, options.bench);
    try {
        requireKnownCommand(app, argc, argv);
        app.parse(argc, argv);
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kSuccess : kUsageError;
    }

    // The tool says in one line why an image failed; OpenCV's warnings would repeat it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    CodecChatterSilenced silenced;
    try {
        return runParsed(app, options, silenced.out());
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const std::exception& error) {
        // What the library lets through: OpenCV, file system, memory.
        complain(error.what());
        return kOperationFailed;
    }
}

} // namespace corval::tool

int main(int argc, char** argv) { return corval::tool::run(argc, argv); }
