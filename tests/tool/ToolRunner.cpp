/*
 * Runs the tool as a child process with its standard streams on files or a pseudo-terminal, waits
 * for it to end and returns its exit status with the text it wrote. Windows and POSIX each have
 * their own spawnAndWait; on POSIX the process start is split off into spawnTool, so that a
 * terminal can be read while the tool is still running. Relative stream names such as tool.stderr
 * resolve in the current folder and are truncated by each run that uses them, so the text is
 * copied into the ToolResult before returning. Failing to start the tool throws, whereas an
 * unsuccessful tool is reported through its status.
 */
#include "ToolRunner.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; spawnTool hands it to the child as its
// environment.
extern char** environ;
#endif

namespace corval::test {

namespace {

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled only where they precede a quote.
std::wstring quotedArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is held back until the character after it is known. Before a quote,
        // n become 2n + 1, the last one escaping the quote: a\"b is written as a\\\"b. Before
        // anything else they stay as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE inheritableFile(const std::string& path, bool write) {
    // TRUE makes the handle inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(std::filesystem::path(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int spawnAndWait(const std::vector<std::string>& arguments, const ToolStreams& streams,
                 const char* errPath) {
    const std::wstring tool = std::filesystem::path(CORVAL_TOOL).wstring();
    std::wstring commandLine = quotedArgument(tool);
    for (const std::string& argument : arguments)
        commandLine += L" " + quotedArgument(std::filesystem::path(argument).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The C runtime takes the NUL device for a terminal: an empty file reads as nothing instead.
    const bool noInput = streams.input == ToolStreams{}.input;
    if (noInput)
        writeFile("tool.stdin", "");
    // Opened with OPEN_EXISTING, so the empty tool.stdin has to be written before this.
    startup.hStdInput = inheritableFile(noInput ? "tool.stdin" : streams.input, false);
    startup.hStdOutput = inheritableFile(streams.output, true);
    startup.hStdError = inheritableFile(errPath, true);
    PROCESS_INFORMATION process{};
    // The tool's log goes into this run's folder, never into the user's own.
    SetEnvironmentVariableW(L"LOCALAPPDATA", streams.stateHome.empty()
                                                 ? nullptr
                                                 : (std::filesystem::current_path() / streams.stateHome).c_str());
    // CreateProcessW may modify the command line, hence the mutable buffer. The null environment
    // means the child takes this process's own, including the variable just set.
    const BOOL started = CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &process);
    // The child has its own inherited copies, so these are closed whether or not it started.
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        CloseHandle(handle);
    if (!started)
        throw std::runtime_error("cannot start " CORVAL_TOOL);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    const BOOL exited = GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exited ? static_cast<int>(exitCode) : -1;
}
#else
const char* const kSetpriv = "/usr/bin/setpriv";

// Starts the tool with these files opened as its standard streams (0, 1, 2),
// through launcher (a program and its arguments) when there is one.
pid_t spawnTool(const std::vector<std::string>& arguments, const std::string (&paths)[3],
                const std::string& stateHome, const std::vector<std::string>& launcher = {}) {
    // argv points into these strings, so the vector must be complete before the first pointer is
    // taken: a later insertion could move them.
    std::vector<std::string> owned = launcher;
    owned.push_back(CORVAL_TOOL);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, paths[0].c_str(), O_RDONLY | O_NOCTTY, 0);
    for (const int fd : {1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, paths[fd].c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    // The tool's log goes into this run's folder, never into the user's own.
    if (stateHome.empty())
        ::unsetenv("XDG_STATE_HOME");
    else
        ::setenv("XDG_STATE_HOME", (std::filesystem::current_path() / stateHome).c_str(), 1);
    pid_t child = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path, be it the launcher or the
    // tool. environ is read only now because setenv may have moved the array.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " CORVAL_TOOL);
    return child;
}

// WEXITSTATUS means something only after a normal exit; a tool ended by a signal gives -1.
int exitStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

int waitFor(pid_t child) {
    int wstatus = 0;
    if (waitpid(child, &wstatus, 0) != child)
        throw std::runtime_error("lost the tool's process");
    return exitStatus(wstatus);
}

// Reads what the tool writes to the terminal while it runs, so that it never
// waits on a full terminal, until it has exited and the terminal is drained.
int readTerminalUntilExit(pid_t child, int master, std::string& text) {
    // -2 stands for "still running"; exitStatus never returns it, as it yields -1 or an exit code
    // from 0 up.
    int status = -2;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            char chunk[4096];
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got > 0) {
                text.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
        }
        // Reached only when a round brought no text. The status is recorded below but returned a
        // round later at the earliest, because the tool may have written between the empty poll
        // and its exit. Returning here also keeps waitpid from being called again for a child
        // already reaped.
        if (status != -2)
            return status;  // exited, and nothing more came
        int wstatus = 0;
        if (waitpid(child, &wstatus, WNOHANG) == child)
            status = exitStatus(wstatus);
    }
}

int spawnAndWait(const std::vector<std::string>& arguments, const ToolStreams& streams,
                 const char* errPath, const std::vector<std::string>& launcher = {}) {
    return waitFor(
        spawnTool(arguments, {streams.input, streams.output, errPath}, streams.stateHome, launcher));
}
#endif

// The tool writes text streams: Windows ends their lines with CR LF.
std::string textOutput(const std::string& path) {
    std::string text = readFile(path);
#if defined(_WIN32)
    std::size_t kept = 0;
    // Compacts in place, which works because kept never passes i. Only a CR directly before LF is
    // dropped: "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            text[kept++] = text[i];
    text.resize(kept);
#endif
    return text;
}

} // namespace

ToolResult runTool(const std::vector<std::string>& arguments, const ToolStreams& streams) {
    ToolResult result;
    result.status = spawnAndWait(arguments, streams, "tool.stderr");
    if (std::filesystem::is_regular_file(streams.output))  // not /dev/full, which reads forever
        result.out = textOutput(streams.output);
    result.err = textOutput("tool.stderr");
    return result;
}

#if !defined(_WIN32)
std::string whyNoOrdinaryUser() {
    // Only root needs setpriv to change user, so for anyone else its absence does not matter.
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) == 0)
        return {};
    return "the tests run as root and there is no setpriv to run the tool as nobody";
}

ToolResult runToolAsOrdinaryUser(const std::vector<std::string>& arguments,
                                 const ToolStreams& streams) {
    std::vector<std::string> launcher;
    // The "--" ends setpriv's own options, so the tool's arguments are not taken for them. setpriv
    // replaces itself with the tool, so the status waited for is the tool's. Without root the
    // launcher stays empty and the tool starts directly.
    if (::geteuid() == 0)
        launcher = {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    ToolResult result;
    result.status = spawnAndWait(arguments, streams, "tool.stderr", launcher);
    result.out = textOutput(streams.output);
    result.err = textOutput("tool.stderr");
    return result;
}

ToolResult runToolOnTerminal(const std::vector<std::string>& arguments, OnTerminal stream) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can be opened only after grantpt and unlockpt, so both come before its
    // name is given to the child.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string terminal = ::ptsname(master);
    const bool output = stream == OnTerminal::Output;
    ToolResult result;
    // Uses spawnTool rather than spawnAndWait, which would block in waitpid while nobody reads the
    // terminal.
    const pid_t child = spawnTool(arguments, {"/dev/null", output ? terminal : "tool.stdout",
                                              output ? "tool.stderr" : terminal},
                                  ToolStreams{}.stateHome);
    std::string& shown = output ? result.out : result.err;
    result.status = readTerminalUntilExit(child, master, shown);
    ::close(master);
    (output ? result.err : result.out) = readFile(output ? "tool.stderr" : "tool.stdout");
    return result;
}
#endif

std::string copyTestImage(const std::string& name) {
    // Overwriting lets a test copy the same image twice into one folder without an exception.
    std::filesystem::copy_file(std::filesystem::path(CORVAL_TEST_DATA_DIR) / name, name,
                               std::filesystem::copy_options::overwrite_existing);
    return name;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps CR LF as written, which textOutput relies on. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the content is flushed
    // before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws on matrices that differ in them.
    // NORM_INF is the largest absolute difference, so a single channel off by 1 already gives
    // false.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace corval::test
