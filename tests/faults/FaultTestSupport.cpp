/*
 * Sets up the surroundings of the fault tests: a tmpfs over a folder, a folder handed to an
 * unprivileged user, and child processes that save in rounds. SaveRounds starts its child through
 * spawnProgram with a pipe as standard output, and finish() reads one line of totals from that
 * pipe. Setup that the machine may forbid comes back null or empty with why_not set, while
 * failures of spawning, piping and remounting throw std::system_error. A child's exit status can
 * be collected just once, so running() and finish() share it through status_.
 */
#include "FaultTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corval::test {

// The whole line has to match: "End. Spend time: 12ms" becomes kElapsed, while the same words
// inside a longer message stay as they are.
std::vector<std::string> maskedElapsed(std::vector<std::string> messages) {
    static const std::regex elapsed("End\\. Spend time: [0-9]+ms");
    for (std::string& message : messages)
        if (std::regex_match(message, elapsed))
            message = kElapsed;
    return messages;
}

std::unique_ptr<ScratchMount> ScratchMount::over(const fs::path& folder, const std::string& options,
                                                 std::string& why_not) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_not = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) +
                 "): this needs root with the right to mount";
        return nullptr;
    }
    return std::unique_ptr<ScratchMount>(new ScratchMount(folder));
}

ScratchMount::~ScratchMount() { ::umount2(folder_.c_str(), MNT_DETACH); }

void ScratchMount::remountReadOnly() const {
    // A remount goes by the mount point alone, so source and type may be null. The kernel refuses
    // it while a file on the mount is open for writing.
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "remount read-only");
}

pid_t spawnProgram(const std::vector<std::string>& arguments, int input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not carry close-on-exec, so a pipe end opened with O_CLOEXEC
    // still reaches the program as its standard stream.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    // These pointers borrow the strings of arguments, which outlive the spawn call; the list must
    // end with a null.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t process = -1;
    // posix_spawn returns the error number instead of setting errno, and it does not search PATH,
    // so arguments[0] has to be a path.
    const int spawned = ::posix_spawn(&process, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + arguments[0]);
    return process;
}

std::optional<BoundUser> handOverToABoundUser(const fs::path& folder, std::string& why_not) {
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0 && nobody == nullptr) {
        why_not = "no user nobody to save as";
        return std::nullopt;
    }
    const BoundUser user = nobody != nullptr ? BoundUser{nobody->pw_uid, nobody->pw_gid, true}
                                             : BoundUser{::geteuid(), ::getegid(), false};
    const fs::path absolute = fs::absolute(folder);
    // The saver is an other to every folder on the way that it does not own.
    for (fs::path above = absolute.parent_path(); above != above.root_path(); above = above.parent_path()) {
        struct stat status {};
        // A folder owned by the user passes, and any other needs the search bit for others: with
        // root as owner, mode 0750 stops nobody and 0751 lets it through.
        if (::stat(above.c_str(), &status) != 0 || (status.st_uid != user.uid && (status.st_mode & S_IXOTH) == 0)) {
            why_not = "the saver's user may not search " + above.string();
            return std::nullopt;
        }
    }
    if (::chown(absolute.c_str(), user.uid, user.gid) != 0 || ::chmod(absolute.c_str(), 0755) != 0) {
        why_not = "cannot give " + absolute.string() + " to the saver's user: " + std::strerror(errno);
        return std::nullopt;
    }
    return user;
}

SaveRounds::SaveRounds(const fs::path& target, long rounds, int which, std::size_t base_size,
                       const std::optional<BoundUser>& user, int truncate_delay) {
    int output[2];
    // Close-on-exec keeps both ends out of other children, which could otherwise hold the write
    // end open and delay end of file here.
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    std::vector<std::string> arguments = {CORVAL_SAVE_LOOP,     target.string(),      "rounds",
                                          std::to_string(rounds), std::to_string(which), std::to_string(base_size)};
    if (user && user->become_nobody)
        arguments.emplace_back("nobody");
    if (truncate_delay > 0)
        arguments.push_back("truncate-delay=" + std::to_string(truncate_delay));
    // The destructor does not run when a constructor throws, so both pipe ends are closed here.
    try {
        process_ = spawnProgram(arguments, -1, output[1]);
    } catch (...) {
        ::close(output[0]);
        ::close(output[1]);
        throw;
    }
    ::close(output[1]);
    figures_ = output[0];
}

SaveRounds::~SaveRounds() {
    // Waits until the child has done its rounds, so no zombie is left behind.
    if (!status_) {
        int status = 0;
        ::waitpid(process_, &status, 0);
    }
    ::close(figures_);
}

bool SaveRounds::running() {
    int status = 0;
    // waitpid gives 0 while the child still runs. Once collected, the status is kept and the
    // process id is not waited for again.
    if (!status_ && ::waitpid(process_, &status, WNOHANG) == process_)
        status_ = status;
    return !status_;
}

SaveRounds::Figures SaveRounds::finish() {
    if (!status_) {
        int status = 0;
        ::waitpid(process_, &status, 0);
        status_ = status;
    }
    Figures figures;
    char line[128] = {};
    const ssize_t length = ::read(figures_, line, sizeof line - 1);
    // A child that exits with 0 after printing "saved 9 refused 1 failed 0" counts as completed; a
    // signal, another exit code or a partial line does not.
    figures.completed = WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0 && length > 0 &&
                        std::sscanf(line, "saved %ld refused %ld failed %ld", &figures.saved, &figures.refused,
                                    &figures.failed) == 3;
    return figures;
}

} // namespace corval::test
