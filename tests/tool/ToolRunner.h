#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corval::test {

struct ToolResult {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Where the tool's standard streams and its state folder lead.
struct ToolStreams {
#if defined(_WIN32)
    std::string input = "NUL";  // a file read as standard input
#else
    std::string input = "/dev/null";  // a file read as standard input
#endif
    std::string output = "tool.stdout";  // the file standard output goes to; out is read back
    // XDG_STATE_HOME (LOCALAPPDATA on Windows), taken from the current folder;
    // empty leaves the variable out.
    std::string stateHome = "state";
};

// Runs the corval tool with these arguments, no shell in between, in the
// current (per-process temporary) folder. Its state folder,
// where its log goes, is ./state (XDG_STATE_HOME, LOCALAPPDATA on Windows).
ToolResult runTool(const std::vector<std::string>& arguments, const ToolStreams& streams = {});

#if !defined(_WIN32)
// Why runToolAsOrdinaryUser cannot run here (run as root, without setpriv),
// or empty.
std::string whyNoOrdinaryUser();

// runTool as a user without root's right to write anywhere: as nobody when
// this process is root, else as this user. Files it must read have to be
// readable by all, folders it must write writable by all.
ToolResult runToolAsOrdinaryUser(const std::vector<std::string>& arguments,
                                 const ToolStreams& streams = {});

enum class OnTerminal { Output, Error };

// runTool with standard output or standard error on a new pseudo-terminal;
// what the tool showed there is out or err, as the terminal passed it on
// (line ends as "\r\n").
ToolResult runToolOnTerminal(const std::vector<std::string>& arguments, OnTerminal stream);
#endif

// Copies a file of tests/data into the current folder and returns its name.
std::string copyTestImage(const std::string& name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

bool samePixels(const cv::Mat& a, const cv::Mat& b);

} // namespace corval::test
