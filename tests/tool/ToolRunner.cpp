#include "ToolRunner.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace corval::test {

namespace {

int spawnAndWait(const std::vector<std::string>& arguments, const ToolStreams& streams,
                 const char* errPath) {
    std::vector<std::string> owned{CORVAL_TOOL};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, streams.output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " CORVAL_TOOL);
    int wstatus = 0;
    if (waitpid(child, &wstatus, 0) != child)
        throw std::runtime_error("lost the tool's process");
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

} // namespace

ToolResult runTool(const std::vector<std::string>& arguments, const ToolStreams& streams) {
    ToolResult result;
    result.status = spawnAndWait(arguments, streams, "tool.stderr");
    if (std::filesystem::is_regular_file(streams.output))  // not /dev/full, which reads forever
        result.out = readFile(streams.output);
    result.err = readFile("tool.stderr");
    return result;
}

std::string copyTestImage(const std::string& name) {
    std::filesystem::copy_file(std::filesystem::path(CORVAL_TEST_DATA_DIR) / name, name,
                               std::filesystem::copy_options::overwrite_existing);
    return name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace corval::test
