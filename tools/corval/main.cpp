// corval: encode, inspect, verify, decode and measure containers from the
// command line, on the library's public interface.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/core/version.hpp>

#include "CodePage.h"
#include "CodecNames.h"
#include "Commands.h"
#include "FileChecks.h"
#include "LogFolder.h"
#include "Text.h"

namespace corval::tool {

namespace {

// The QOI shard codec reports every shard on std::cout. The tool's standard
// output is a table, JSON, an image or a container, so those lines go nowhere
// and the tool writes through the original stream buffer instead.
class DiscardBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class CodecChatterSilenced {
public:
    CodecChatterSilenced() : original_(std::cout.rdbuf(&discard_)), out_(original_) {}
    ~CodecChatterSilenced() { std::cout.rdbuf(original_); }
    CodecChatterSilenced(const CodecChatterSilenced&) = delete;
    CodecChatterSilenced& operator=(const CodecChatterSilenced&) = delete;

    std::ostream& out() { return out_; }

private:
    DiscardBuffer discard_;
    std::streambuf* original_;
    std::ostream out_;
};

std::string commandNames() {
    std::vector<std::string> names;
    for (const Command& command : kCommands)
        names.push_back(command.name);
    return listed(names, "and");
}

std::string versionText() {
    std::string text = "corval " CORVAL_VERSION "\nCorvalCodecs " CORVAL_VERSION
                       ", built with OpenCV " CV_VERSION;
    if (cv::getVersionString() != CV_VERSION)
        text += ", running on OpenCV " + cv::getVersionString();
    return text + "\ncodecs: " + codecChoices();
}

// CLI11 would only say that a command is missing; a mistyped one deserves its name.
void requireKnownCommand(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-')
        return;
    for (const Command& command : kCommands)
        if (std::string_view(argv[1]) == command.name)
            return;
    throw UsageError(std::string("no command named ") + argv[1] + "; the commands are " +
                     commandNames());
}

ExitStatus usageError(const std::string& message) {
    complain(message);
    std::cerr << "Run with --help for more information.\n";
    return kUsageError;
}

// What was written to standard output must have arrived: a full disk or a
// closed pipe fails a command that otherwise succeeded. One that failed has
// said why already.
ExitStatus checkedOutput(ExitStatus status, std::ostream& out) {
    out.flush();
    if (out && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    if (status == kSuccess)
        complain("standard output cannot be written (full disk, or a closed pipe)");
    return kOperationFailed;
}

// The OpenMP runtime ends the process with status 1 when it cannot start its
// threads, which is the status of a usage error here. Any exit that does not
// come through run()'s return is a failed operation.
bool finishedNormally = false;

void exitOutsideRun() {
    if (finishedNormally)
        return;
    std::fflush(stderr);
    std::_Exit(kOperationFailed);
}

struct ParsedCommand {
    CLI::App* app;
    CommandRun run;
};

} // namespace

int run(int argc, char** argv) {
    CLI::App app("corval: sharded parallel image containers (" + containerSuffixList() + ")");
    app.name("corval");
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText(), "Show the tool's, the library's and OpenCV's versions");
    std::string logDir;
    app.add_option("--log-dir", logDir,
                   "The folder of the library's log, DebugMessage/CorvalCodecs.log; by default "
                   "$XDG_STATE_HOME/corval, or ~/.local/state/corval")
        ->type_name("DIR");
    std::vector<ParsedCommand> commands;
    for (const Command& command : kCommands) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        sub->fallthrough();  // --log-dir after the command too
        commands.push_back({sub, command.setup(*sub)});
    }
    if (const std::optional<std::string> lost = argumentLostToTheCodePage(argc, argv))
        return usageError(*lost);
    try {
        requireKnownCommand(argc, argv);
        app.parse(argc, argv);
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? checkedOutput(kSuccess, std::cout) : kUsageError;
    }

    // The tool says in one line why an image failed; OpenCV's warnings would repeat it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    useBinaryStandardStreams();
    const LogFolderOutcome log = enterLogFolder(logDir);
    if (!log.failure.empty()) {
        complain(log.failure);
        return kOperationFailed;
    }
    if (!log.warning.empty())
        complain(log.warning);
    CodecChatterSilenced silenced;
    std::ostream& out = silenced.out();
    try {
        for (const ParsedCommand& command : commands)
            if (command.app->parsed())
                return checkedOutput(command.run(out), out);
        return usageError("no command given; the commands are " + commandNames());
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const std::exception& error) {
        // What the library lets through: OpenCV, file system, memory.
        complain(error.what());
        return checkedOutput(kOperationFailed, out);
    }
}

} // namespace corval::tool

int main(int argc, char** argv) {
    std::atexit(corval::tool::exitOutsideRun);
    const int status = corval::tool::run(argc, argv);
    corval::tool::finishedNormally = true;
    return status;
}
