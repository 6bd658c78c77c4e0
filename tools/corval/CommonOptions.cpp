/*
 * Declares the options that several commands share on a CLI11 subcommand. Each function binds a
 * caller's variable by reference and CLI11 writes it while parsing, so the variable must outlive
 * the parse. The validators see the typed text before it is converted, and return an empty string
 * to accept it or the message to show. Number options go through parsedInteger first and a range
 * check second.
 */
#include "CommonOptions.h"

#include <charconv>

#include <CLI/CLI.hpp>

#include "CodecNames.h"
#include "CorvalCodecs.h"
#include "common/UsableCpus.h"
#include "container/ContainerHeader.h"

namespace corval::tool {

namespace {

// The most images a batch codes at once.
constexpr int kMaxJobs = 256;

// Takes the whole text or nothing: "8x" parses as 8 but leaves end before the "x", so it is
// refused. Empty text, a leading space or plus sign, and a number too large for long long are
// refused with the same message.
std::string parsedInteger(const std::string& text, long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return "takes a whole number, not " + text;
    return {};
}

} // namespace

int maxThreads() { return ContainerHeader::kMaxShards; }

// Constructs a codec object with -1 and reads back the thread count it settled on, so the figure
// is the library's own and not a second calculation that could differ.
int everyCpuThreads() { return CorvalCodecs({defaultCodecLetter(), -1}).params().threads; }

std::string threadCountProblem(long long count, bool everyCoreAllowed) {
    if (count == -1 && everyCoreAllowed)
        return {};
    if (count >= 1 && count <= maxThreads())
        return {};
    const std::string range = std::to_string(maxThreads());
    std::string accepted = everyCoreAllowed ? "takes -1 (every usable CPU) or 1 to " + range
                                            : "takes thread counts from 1 to " + range;
    // A count above the limit is told the reason for the limit. The rest, 0 and the negatives, get
    // the accepted range and the number itself, such as "takes thread counts from 1 to 1000, not
    // 0".
    if (count > maxThreads())
        return accepted + ": a container holds at most " + range +
               " shards, and every thread codes at least one";
    return accepted + ", not " + std::to_string(count);
}

void addColorFlags(CLI::App& command, ColorMode& mode) {
    // The callbacks run only when their flag is given, so without either one mode keeps the value
    // the caller set.
    auto* gray = command.add_flag_callback(
        "--gray", [&mode] { mode = ColorMode::Gray; }, "Convert the image to one 8-bit channel");
    auto* color = command.add_flag_callback(
        "--color", [&mode] { mode = ColorMode::Color; },
        "Convert the image to three 8-bit channels");
    gray->excludes(color);
}

CLI::Option* addFiles(CLI::App& command, std::vector<std::string>& paths,
                      const std::string& description) {
    return command.add_option("FILES", paths, description)->required();
}

CLI::Option* addThreads(CLI::App& command, int& threads, const std::string& description) {
    const CLI::Validator valid(
        [](std::string& text) {
            // Wider than the int it ends up in, so that 3000000000 still reaches the range check
            // and gets its message instead of failing in the conversion.
            long long count = 0;
            if (std::string problem = parsedInteger(text, count); !problem.empty())
                return problem;
            return threadCountProblem(count, true);
        },
        "-1 or 1.." + std::to_string(maxThreads()));
    const std::string every = "; -1, the default, uses every usable CPU (" +
                              std::to_string(everyCpuThreads()) +
                              " here, or OMP_NUM_THREADS when set)";
    // capture_default_str() records what threads holds at this moment for the help, so the caller
    // must set the default before this call.
    return command.add_option("--threads", threads, description + every)
        ->check(valid)
        ->capture_default_str();
}

CLI::Option* addCodec(CLI::App& command, char& letter, const std::string& description) {
    const CLI::Validator known(
        [](std::string& text) -> std::string {
            const char named = codecLetterNamed(text);
            if (named == 0)
                return "names no codec: " + text + "; the codecs are " + codecChoices();
            // Rewrites the text for the conversion that follows: "QOI" becomes "q", the one
            // character that fits the bound char.
            text = std::string(1, named);
            return {};
        },
        "");
    // Registered with transform because CLI11 discards changes to the text made by a validator
    // passed to check.
    return command.add_option("--codec", letter, description)->transform(known)->type_name("NAME");
}

CLI::Option* addJobs(CLI::App& command, int& jobs) {
    const CLI::Validator valid(
        [](std::string& text) {
            long long count = 0;
            if (std::string problem = parsedInteger(text, count); !problem.empty())
                return problem;
            // Refusing a typed 0 keeps that value free to mean that no number was given.
            if (count < 1 || count > kMaxJobs)
                return "takes 1 to " + std::to_string(kMaxJobs) + " images at once, not " + text;
            return std::string();
        },
        "1.." + std::to_string(kMaxJobs));
    return command
        .add_option("-j,--jobs", jobs,
                    "Images coded at once; by default one per usable CPU (" +
                        std::to_string(usableCpus()) +
                        " here), fewer for fewer images or where the files are so large that "
                        "memory would run short. The usable CPUs are shared out among the "
                        "images at once as the threads of each (--jobs 1: every usable CPU), "
                        "unless --threads sets them")
        ->type_name("N")
        ->check(valid);
}

void addOverwriteFlags(CLI::App& command, bool& keep, bool& replace) {
    auto* keeping = command.add_flag("-n,--no-clobber", keep,
                                     "Keep outputs that exist already and report them as skipped "
                                     "(by default each is refused, exit status 2)");
    auto* replacing = command.add_flag("-f,--force", replace,
                                       "Replace outputs that exist already (by default each is "
                                       "refused, exit status 2)");
    // CLI11 records an exclusion on both options, so one call covers either order on the command
    // line.
    keeping->excludes(replacing);
}

CLI::Option* addJson(CLI::App& command, bool& json) {
    return command.add_flag("--json", json,
                            "Print JSON for scripts, failures as objects of file, error and "
                            "reason");
}

} // namespace corval::tool
