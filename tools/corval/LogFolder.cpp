/*
 * Moves the process into a folder for the log and keeps the user's relative paths pointing where
 * they did before. enterLogFolder has to run before anything else changes the working folder,
 * because its first step fixes the start folder that onDisk resolves against. It then tries the
 * named folder, or else the default state folder and after that one in the temporary folder, and
 * hands the caller a message when one fails.
 */
#include "LogFolder.h"

#include <cstdlib>
#include <filesystem>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "CodePage.h"
#include "FileChecks.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kChooseAnother = " (--log-dir DIR chooses another)";

// Read once, before the working folder moves.
const fs::path& startFolder() {
    // Set by the first call alone. If the current folder cannot be read this stays empty, and
    // onDisk then leaves a relative path relative.
    static const fs::path folder = [] {
        std::error_code error;
        fs::path current = fs::current_path(error);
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
    return home.empty() ? home : home / ".local" / "state";
#endif
}

std::string defaultLogFolder() {
    const fs::path state = stateFolder();
    // Without the test an empty state would give the relative path "corval", a folder wherever the
    // tool was started.
    return state.empty() ? std::string() : argumentOfPath(state / "corval");
}

// Makes folder where missing and enters it; why not, in a sentence that
// names it, or empty.
std::string entered(const std::string& folder) {
    // Changing the working folder comes last, so a failure at any step leaves the process where it
    // was.
    if (const Failure problem = makeFolder(folder); problem.failed())
        return folder + ": the log folder " + problem.reason;
    if (const std::string why = whyNoFileCanBeCreatedIn(folder); !why.empty())
        return folder + ": cannot create files in the log folder: " + why;
    std::error_code error;
    fs::current_path(pathOfArgument(onDisk(folder)), error);
    if (error)
        return folder + ": the log folder cannot be entered: " + lowerCase(error.message());
    return {};
}

// The temporary folder's corval-<user id>, which must be this user's alone
// (another user could have made it first), made where missing; or why not.
#ifdef _WIN32
// %TEMP% is the user's own already.
std::string userTemporaryFolder(std::string& folder) {
    std::error_code error;
    folder = argumentOfPath(fs::temp_directory_path(error) / "corval");
    return error ? "no temporary folder: " + lowerCase(error.message()) : std::string();
}
#else
std::string userTemporaryFolder(std::string& folder) {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error)
        return "no temporary folder: " + lowerCase(error.message());
    // User 1000 gets corval-1000. The result of mkdir is not looked at, since the folder may exist
    // from an earlier run; the checks below decide.
    folder = (temporary / ("corval-" + std::to_string(::geteuid()))).string();
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // lstat does not follow a symbolic link, so a link of this name does not pass as a folder. The
    // mask 077 covers group and others: 0700 passes, 0755 leaves 055 and is refused.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return folder + " is not a folder of this user's alone";
    return {};
}
#endif

} // namespace

std::string onDisk(const std::string& path) {
    // Started in /home/u, a.png becomes /home/u/a.png, while /data/a.png stays as it is.
    if (isStandardStream(path) || path.empty() || pathOfArgument(path).is_absolute())
        return path;
    return argumentOfPath(startFolder() / pathOfArgument(path));
}

LogFolderOutcome enterLogFolder(const std::string& dir) {
    // Called for its effect: a first call after the move would record the log folder as the start
    // folder.
    startFolder();
    if (!dir.empty()) {
        if (std::string problem = entered(dir); !problem.empty())
            return {problem + kChooseAnother, {}};
        return {};
    }
    const std::string folder = defaultLogFolder();
    std::string problem = folder.empty() ? "there is no state folder for the log (neither "
                                           "XDG_STATE_HOME nor HOME is set)"
                                         : entered(folder);
    if (problem.empty())
        return {};
    std::string temporary;
    std::string fallback = userTemporaryFolder(temporary);
    // fallback holds why there is no temporary folder or why it cannot be entered; empty after
    // this step means the process is now in it.
    if (fallback.empty())
        fallback = entered(temporary);
    if (fallback.empty())
        return {{}, "warning: " + problem + "; this run logs into " + temporary + kChooseAnother};
    return {{}, "warning: " + problem + ", and " + fallback +
                    "; this run logs into DebugMessage/ of the working folder" + kChooseAnother};
}

} // namespace corval::tool
