#pragma once

#include <string>

#include "Report.h"

namespace corval::tool {

// The library writes its log into DebugMessage/ of the working folder. The
// tool runs it in a folder of its own, so that the log collects in the
// user's state folder instead of beside the user's files; the paths the user
// gives keep naming what they named in the folder the tool was started in.

// path as the tool's file operations and the library take it once the working
// folder moved, in the same encoding as the argument: a relative path is taken
// from the folder the tool was started in; "-" stays.
std::string onDisk(const std::string& path);

// The folder of the log: dir when given, else $XDG_STATE_HOME/corval, else
// ~/.local/state/corval (%LOCALAPPDATA%\corval on Windows).
std::string logFolder(const std::string& dir);

// Makes folder where missing and makes it the working folder; a failure names
// the folder and why.
Failure enterLogFolder(const std::string& folder);

} // namespace corval::tool
