/*
 * Answers the questions the commands ask about paths and standard streams before they read or
 * write, and builds output names. Most checks look at a path's type without throwing and return a
 * Failure that is empty when nothing stands in the way. The check of an output file builds on the
 * one for its folder, which in turn asks the system about permissions. The answers describe the
 * moment of the call, so the read or write that follows must still handle its own errors.
 */
#include "FileChecks.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "CodePage.h"
#include "LogFolder.h"
#include "Text.h"

namespace corval::tool {

namespace {

namespace fs = std::filesystem;

const char* const kNotRegular = "is not a regular file (a FIFO, socket or device); "
                                "use - for standard input or output";

// The type of what an argument names, following links: not_found when
// nothing is there, none when the path cannot be looked at (no search right,
// a loop).
fs::file_type typeOf(const std::string& argument) {
    // The error code is ignored on purpose: status sets it for a missing file too, and the
    // returned type already tells the cases apart.
    std::error_code error;
    return fs::status(pathOfArgument(onDisk(argument)), error).type();
}

// What keeps path from being opened as a regular file, if anything.
Failure unusableFile(const std::string& path, fs::file_type type) {
    // not_found would fall into the default case and be called not regular, so callers deal with
    // it first.
    switch (type) {
    case fs::file_type::regular: return {};
    case fs::file_type::directory: return {path, "is_a_folder", "is a folder"};
    case fs::file_type::none: return {path, "unreachable", "cannot be looked at"};
    default: return {path, "not_a_regular_file", kNotRegular};
    }
}

} // namespace

bool isStandardStream(std::string_view path) { return path == "-"; }

Failure unreadableInput(const std::string& path) {
    const fs::file_type type = typeOf(path);
    if (type == fs::file_type::not_found)
        return {path, "no_such_file", "no such file"};
    return unusableFile(path, type);
}

Failure unwritableOutput(const std::string& path) {
    // Replacing a file makes a new one beside it too.
    if (const fs::file_type type = typeOf(path); type != fs::file_type::not_found)
        if (Failure problem = unusableFile(path, type); problem.failed())
            return problem;
    // A bare name such as out.png has an empty parent path, which unwritableFolder takes for the
    // current folder.
    Failure problem = unwritableFolder(argumentOfPath(pathOfArgument(path).parent_path()));
    // The reason speaks of the folder, but the failure is filed under the output the user named.
    problem.file = path;
    return problem;
}

Failure unwritableFolder(const std::string& dir) {
    const std::string folder = dir.empty() ? "." : dir;
    const std::string named = dir.empty() ? "the current folder" : dir;
    switch (typeOf(folder)) {
    case fs::file_type::directory: break;
    case fs::file_type::not_found: return {dir, "no_such_folder", "no such folder " + named};
    case fs::file_type::none: return {dir, "unreachable", named + " cannot be looked at"};
    default: return {dir, "not_a_folder", named + " is not a folder"};
    }
    if (const std::string why = whyNoFileCanBeCreatedIn(folder); !why.empty())
        return {dir, "folder_not_writable", "cannot create files in " + named + ": " + why};
    return {};
}

#ifdef _WIN32
std::string whyNoFileCanBeCreatedIn(const std::string&) { return {}; }
#else
std::string whyNoFileCanBeCreatedIn(const std::string& dir) {
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(onDisk(dir).c_str(), W_OK | X_OK) == 0)
        return {};
    // The system's text is put in lower case because it is placed after a colon in a longer
    // sentence.
    return lowerCase(std::generic_category().message(errno));
}
#endif

Failure makeFolder(const std::string& dir) {
    std::error_code error;
    fs::create_directories(pathOfArgument(onDisk(dir)), error);
    // create_directories returns false for a folder that already exists, so its result is no
    // guide; the error code and a second look are.
    if (!error && fs::is_directory(pathOfArgument(onDisk(dir))))
        return {};
    return {dir, "not_a_folder",
            "cannot be made a folder" + (error ? ": " + lowerCase(error.message()) : std::string())};
}

std::string unusableOutputFolder(const std::string& dir) {
    if (const Failure problem = makeFolder(dir); problem.failed())
        return problem.line();
    return unwritableFolder(dir).reason;  // it names the folder
}

bool fileExists(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(pathOfArgument(onDisk(path)), error));
}

bool isSameFile(const std::string& input, const std::string& output) {
    std::error_code error;
    // Compares the files and not the spelling, so links and different paths to one file are
    // recognised. An OUT that does not exist yet gives false.
    return fs::equivalent(pathOfArgument(onDisk(input)), pathOfArgument(onDisk(output)), error);
}

bool ignoresLetterCase(const std::string& dir) {
    // A fresh name of lower-case letters, looked up in upper case.
    std::random_device random;
    // The random number makes a clash with an existing file or another run's probe unlikely.
    const std::string name = ".corval-case-" + std::to_string(random()) + "-probe";
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const fs::path probe = pathOfArgument(onDisk(dir)) / name;
    // The temporary stream creates the empty file and closes it at once. If it cannot be created,
    // the folder counts as one that tells letter case apart.
    if (!std::ofstream(probe))
        return false;
    std::error_code error;
    // Must be asked before the probe is removed, as afterwards neither spelling would be found.
    const bool ignores = fs::exists(pathOfArgument(onDisk(dir)) / upper, error);
    fs::remove(probe, error);
    return ignores;
}

std::optional<std::pair<std::size_t, std::size_t>> namesOneInFolder(const std::vector<std::string>& names,
                                                                    const std::string& dir) {
    // Maps each lower-case name to its first index: Cat.png and cat.png at 0 and 1 give the pair
    // (0, 1). The first such pair settles the result, since the folder's answer would be the same
    // for later ones.
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (const auto [at, fresh] = first.emplace(lowerCase(names[i]), i); !fresh)
            return ignoresLetterCase(dir) ? std::optional(std::pair(at->second, i)) : std::nullopt;
    return std::nullopt;
}

std::string withSuffix(const std::string& path, const std::string& suffix) {
    // Only the last suffix is replaced, and a name without one gets it appended.
    return fs::path(path).replace_extension(suffix).string();
}

std::string inFolder(const std::string& dir, const std::string& path, const std::string& suffix) {
    // The suffix is appended to the stem, not set with replace_extension, which would cut v1.2.png
    // down to v1 plus the suffix instead of v1.2.
    return (fs::path(dir) / (fs::path(path).stem().string() + suffix)).string();
}

#ifdef _WIN32

bool isTerminal(StandardStream stream) {
    const int fd = stream == StandardStream::Input ? 0 : stream == StandardStream::Output ? 1 : 2;
    return _isatty(fd) != 0;
}

void useBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

#else

bool isTerminal(StandardStream stream) {
    const int fd = stream == StandardStream::Input    ? STDIN_FILENO
                   : stream == StandardStream::Output ? STDOUT_FILENO
                                                      : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

void useBinaryStandardStreams() {}

#endif

std::vector<unsigned char> readStandardInput() {
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    std::size_t got = 0;
    // fread returns 0 both at the end of input and on an error, so the loop ends either way and
    // ferror has to tell them apart.
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // Drops what was read so far, so that a cut-off input is not taken for a complete one.
    if (std::ferror(stdin))
        bytes.clear();
    return bytes;
}

} // namespace corval::tool
