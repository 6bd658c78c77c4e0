#pragma once

#include <ostream>
#include <string>

#include "CorvalCodecs.h"
#include "Json.h"

namespace corval::tool {

// One file that a command could not handle.
struct Failure {
    std::string file;
    std::string error;   // a short fixed name for scripts: "no_such_file", "decode_error"
    std::string reason;  // one line for people
    const char* joint = ": ";  // between file and reason; " " where reason goes on from the name

    bool failed() const { return !reason.empty(); }
    // "photo.qrvl: not a container", "photo.png exists; --force replaces it"
    std::string line() const { return file + joint + reason; }
};

// "file_open_error" for FileOpenError, and so on.
std::string errorName(CorvalCodecs::ErrorCode code);

// A failure with the library's explanation of code.
Failure libraryFailure(const std::string& file, CorvalCodecs::ErrorCode code);

// The line "corval: <file>: <reason>" on standard error.
void complain(const Failure& failure);

// {"file": ..., "error": ..., "reason": ...}
Json toJson(const Failure& failure);

// complain(), and with json the failure as one JSON document on out as well,
// so that a script reading out sees every file.
void report(const Failure& failure, bool json, std::ostream& out);

} // namespace corval::tool
