/*
 * Turns a failure on one file into what people and scripts read: a complaint line on standard
 * error and, on request, a JSON object. Library error codes become a Failure through
 * libraryFailure(), which pairs the fixed name with the library's own text.
 */
#include "Report.h"

#include "JsonWriter.h"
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
    // Reached by a value no case lists: 42 gives "error_42". With no default label, compilers can
    // still warn about an enumerator left out above.
    return "error_" + std::to_string(static_cast<int>(code));
}

Failure libraryFailure(const std::string& file, CorvalCodecs::ErrorCode code) {
    return {file, errorName(code), toString(code)};
}

void complain(const Failure& failure) { tool::complain(failure.line()); }

void writeJson(const Failure& failure, JsonWriter& json) {
    json.beginObject()
        .key("file").string(failure.file)
        .key("error").string(failure.error)
        .key("reason").string(failure.reason)
        .endObject();
}

// Standard error gets the line in both modes; json only adds the document on out.
void report(const Failure& failure, bool json, std::ostream& out) {
    complain(failure);
    if (json) {
        JsonWriter writer(out);
        writeJson(failure, writer);
    }
}

} // namespace corval::tool
