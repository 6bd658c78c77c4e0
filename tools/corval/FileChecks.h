#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Report.h"

namespace corval::tool {

// "-" names standard input as an input and standard output as an output.
bool isStandardStream(std::string_view path);

// Why path cannot be read as an input file ("no such file", "is a folder",
// "is not a regular file ..."); no failure when it can. Only regular files
// are read: opening a FIFO would wait for a writer.
Failure unreadableInput(const std::string& path);

// Why no file can be written at path ("no such folder nodir", "is a folder",
// "cannot create files in ro: permission denied", ...); no failure when it can be.
Failure unwritableOutput(const std::string& path);

// Why no file can be created in the folder dir ("" for the current one), in
// a reason that names it: "no such folder ro", "ro is not a folder", "cannot
// create files in ro: permission denied"; no failure when files can be.
Failure unwritableFolder(const std::string& dir);

// Why no file can be created in the folder dir, which exists ("permission
// denied", "read-only file system"); empty when files can be. Windows decides
// by access lists that this does not read: there the write itself says no.
std::string whyNoFileCanBeCreatedIn(const std::string& dir);

bool fileExists(const std::string& path);

// Makes the folder dir and those above it where missing.
Failure makeFolder(const std::string& dir);

// makeFolder(dir), then unwritableFolder(dir): why no output can go into
// dir, in a line that names it, or empty.
std::string unusableOutputFolder(const std::string& dir);

// Whether output names the file input already is, which writing would destroy
// before or while it is read (OpenCV reads an image by content, whatever its name).
bool isSameFile(const std::string& input, const std::string& output);

// Whether the folder dir (which exists) takes a name and the same name in
// other letter case for one file, as on Windows, macOS or FAT.
bool ignoresLetterCase(const std::string& dir);

// The first two of names (file names in dir) that are apart by letter case
// alone, when dir ignores letter case and so takes them for one file. The
// folder is probed only when names hold such a pair.
std::optional<std::pair<std::size_t, std::size_t>> namesOneInFolder(const std::vector<std::string>& names,
                                                                    const std::string& dir);

// path with its suffix replaced by suffix (".qrvl"), in path's own folder.
std::string withSuffix(const std::string& path, const std::string& suffix);

// dir/<path's stem><suffix>.
std::string inFolder(const std::string& dir, const std::string& path, const std::string& suffix);

enum class StandardStream { Input, Output, Error };
bool isTerminal(StandardStream stream);

// Everything on standard input; empty if nothing or reading failed.
std::vector<unsigned char> readStandardInput();

// Standard input and output carry images and containers as they are: no
// line-end translation (which only Windows does).
void useBinaryStandardStreams();

} // namespace corval::tool
