/*
 * Names and prints the failures of commands: errorName and libraryFailure turn a library code into
 * a Failure, and report sends one to standard error and, on request, to out as JSON.
 */
#include "Report.h"

#include <nlohmann/json.hpp>

#include "Text.h"

namespace corval::tool {

std::string errorName(CorvalCodecs::ErrorCode code) {
    switch (code) {
    case CorvalCodecs::Ok: return "ok";
    case CorvalCodecs::FileOpenError: return "file_open_error";
    case CorvalCodecs::FileReadError: return "file_read_error";
    case CorvalCodecs::FileWriteError: return "file_write_error";
    case CorvalCodecs::EncodeError: return "encode_error";
    case CorvalCodecs::DecodeError: return "decode_error";
    case CorvalCodecs::ExtensionMismatch: return "extension_mismatch";
    }
    // A code outside the list keeps its number: 42 gives "error_42".
    return "error_" + std::to_string(static_cast<int>(code));
}

Failure libraryFailure(const std::string& file, CorvalCodecs::ErrorCode code) {
    return {file, errorName(code), toString(code)};
}

void complain(const Failure& failure) { tool::complain(failure.line()); }

// joint is left out, as it only shapes the line for people.
Json toJson(const Failure& failure) {
    return {{"file", failure.file}, {"error", failure.error}, {"reason", failure.reason}};
}

void report(const Failure& failure, bool json, std::ostream& out) {
    complain(failure);
    if (json)
        printJson(out, toJson(failure));
}

} // namespace corval::tool
