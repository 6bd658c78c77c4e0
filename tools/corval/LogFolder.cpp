/*
 * Finds a folder for the log, makes it the working folder and keeps relative paths naming what
 * they named at the start. logFolder picks the folder and enterLogFolder moves into it; onDisk
 * puts the remembered start folder in front of relative paths. That folder is read by the first
 * call of startFolder(), which must come before the move.
 */
#include "LogFolder.h"

#include <cstdlib>
#include <filesystem>

#include "CodePage.h"
#include "FileChecks.h"

namespace corval::tool {

namespace {

namespace fs = std::filesystem;

// Read once, before the working folder moves.
const fs::path& startFolder() {
    static const fs::path folder = [] {
        std::error_code error;
        fs::path current = fs::current_path(error);
        // Joined with an empty folder, a relative path stays as it was.
        return error ? fs::path() : current;
    }();
    return folder;
}

// An environment variable that names an absolute folder; relative ones are
// ignored, as the base directory convention asks.
fs::path absoluteFolderIn(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute())
        return {};
    return value;
}

fs::path stateFolder() {
#ifdef _WIN32
    return absoluteFolderIn("LOCALAPPDATA");
#else
    if (fs::path state = absoluteFolderIn("XDG_STATE_HOME"); !state.empty())
        return state;
    const fs::path home = absoluteFolderIn("HOME");
    // An empty home is passed on as it is; joined with .local it would become a relative path.
    return home.empty() ? home : home / ".local" / "state";
#endif
}

} // namespace

std::string onDisk(const std::string& path) {
    if (isStandardStream(path) || path.empty() || pathOfArgument(path).is_absolute())
        return path;
    return argumentOfPath(startFolder() / pathOfArgument(path));
}

std::string logFolder(const std::string& dir) {
    if (!dir.empty())
        return dir;
    const fs::path state = stateFolder();
    return state.empty() ? std::string() : (state / "corval").string();
}

Failure enterLogFolder(const std::string& folder) {
    if (folder.empty())
        return {"--log-dir", "no_log_folder",
                "there is no state folder for the log (neither XDG_STATE_HOME nor HOME is set); "
                "--log-dir DIR names one"};
    // Called for its effect alone: onDisk() does not need it for an absolute folder, and the start
    // folder would then first be read after the move.
    startFolder();
    if (Failure problem = makeFolder(folder); problem.failed()) {
        problem.reason = "the log folder " + problem.reason + " (--log-dir DIR chooses another)";
        return problem;
    }
    std::error_code error;
    fs::current_path(pathOfArgument(onDisk(folder)), error);
    if (error)
        return {folder, "not_a_folder",
                "the log folder cannot be entered: " + error.message() +
                    " (--log-dir DIR chooses another)"};
    return {};
}

} // namespace corval::tool
