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

// Adds a command's options and arguments to its subcommand, and returns what
// runs it; the options live in the returned function.
using CommandSetup = CommandRun (*)(CLI::App& command);

struct Command {
    const char* name;
    const char* description;  // the line --help shows for the command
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
    {"encode",
     "Encode an image into a container: corval encode IN [OUT.qrvl], or several images "
     "with -o DIR. Takes 8-bit images with 1 or 3 channels (--gray or --color converts "
     "others); only the pixels are kept: colour profiles and other metadata are dropped",
     setupEncode},
    {"decode",
     "Decode a container into any image file OpenCV writes: corval decode "
     "IN [OUT.png], or several containers with -o DIR",
     setupDecode},
    {"info",
     "Show a container's codec, geometry, shard table and size: "
     "corval info IN...",
     setupInfo},
    {"verify",
     "Decode a container and, given the original image, compare every pixel; the exit "
     "status is the verdict: corval verify IN [ORIGINAL], or corval verify IN... for "
     "several containers",
     setupVerify},
    {"bench",
     "Measure size and MB/s of every codec at each thread count, next to OpenCV's PNG, "
     "the reference QOI coder and memcpy: corval bench [IMAGES...]",
     setupBench},
};

} // namespace corval::tool
