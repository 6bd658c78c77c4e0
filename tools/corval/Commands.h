#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace corval::tool {

enum ExitStatus : int {
    kSuccess = 0,
    kUsageError = 1,
    kOperationFailed = 2,
};

// Thrown for arguments that parse but make no sense together; main turns it
// into the same message and exit status as a parser error.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What runs a command once its arguments are parsed. It writes its results to
// out and its complaints, prefixed with "corval: ", to standard error, and
// returns the process exit status.
using CommandRun = std::function<ExitStatus(std::ostream& out)>;

// Adds a command's description, options and arguments to its subcommand, and
// returns what runs it; the options live in the returned function.
using CommandSetup = CommandRun (*)(CLI::App& command);

struct Command {
    const char* name;
    CommandSetup setup;
};

CommandRun setupEncode(CLI::App& command);
CommandRun setupDecode(CLI::App& command);
CommandRun setupInfo(CLI::App& command);
CommandRun setupVerify(CLI::App& command);
CommandRun setupBench(CLI::App& command);

// Every command of the tool, in the order of --help; the messages that list
// the commands take their names from here.
inline constexpr Command kCommands[] = {
    {"encode", setupEncode}, {"decode", setupDecode}, {"info", setupInfo},
    {"verify", setupVerify}, {"bench", setupBench},
};

} // namespace corval::tool
