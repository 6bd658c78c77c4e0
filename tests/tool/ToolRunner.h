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

// Where the tool's standard streams lead.
struct ToolStreams {
#if defined(_WIN32)
    std::string input = "NUL";  // a file read as standard input
#else
    std::string input = "/dev/null";  // a file read as standard input
#endif
    std::string output = "tool.stdout";  // the file standard output goes to; out is read back
};

// Runs the corval tool with these arguments, no shell in between, in the
// current (per-process temporary) folder. Its state folder,
// where its log goes, is ./state (XDG_STATE_HOME, LOCALAPPDATA on Windows).
ToolResult runTool(const std::vector<std::string>& arguments, const ToolStreams& streams = {});

#if !defined(_WIN32)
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
