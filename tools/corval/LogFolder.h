#pragma once

#include <string>

namespace corval::tool {

// The library writes its log into DebugMessage/ of the working folder. The
// tool runs it in a folder of its own, so that the log collects in the
// user's state folder instead of beside the user's files; the paths the user
// gives keep naming what they named in the folder the tool was started in.

// path as the tool's file operations and the library take it once the working
// folder moved, in the same encoding as the argument: a relative path is taken
// from the folder the tool was started in; "-" stays.
std::string onDisk(const std::string& path);

struct LogFolderOutcome {
    std::string failure;  // --log-dir DIR cannot be used: the command stops
    std::string warning;  // the default folder cannot be used: where the log went instead
};

// Makes the log folder where missing and makes it the working folder: dir
// when given, else $XDG_STATE_HOME/corval, else ~/.local/state/corval
// (%LOCALAPPDATA%\corval on Windows). The log is a diagnostic, and a default
// folder that cannot be made or written (a read-only or missing home) is a
// warning only: the log goes to a folder of the user's own in the temporary
// folder instead. A folder the user named is the user's request, and a
// failure. Each message names the folder and why.
LogFolderOutcome enterLogFolder(const std::string& dir);

} // namespace corval::tool
