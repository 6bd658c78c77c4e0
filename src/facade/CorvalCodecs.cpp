#include "CorvalCodecs.h"

#include <omp.h>

#include "Journal.h"

namespace {

std::int32_t normalisedThreadCount(std::int32_t requested) {
    const std::int32_t threads = requested == -1 ? omp_get_max_threads() : requested;
    return threads < 1 ? 1 : threads;
}

} // namespace

CorvalCodecs::CorvalCodecs(Params params)
    : params_{params.codec, normalisedThreadCount(params.threads)} {}

CorvalCodecs::~CorvalCodecs() { Journal::sync(); }

CorvalCodecs& CorvalCodecs::operator=(const CorvalCodecs& other) {
    params_ = other.params_;
    return *this;
}

const char* toString(CorvalCodecs::ErrorCode code) noexcept {
    switch (code) {
    case CorvalCodecs::Ok: return "Success.";
    case CorvalCodecs::FileOpenError: return "The file does not exist or cannot be opened.";
    case CorvalCodecs::FileReadError: return "The file is empty or could not be read in full.";
    case CorvalCodecs::FileWriteError: return "The file could not be written.";
    case CorvalCodecs::EncodeError: return "The image could not be encoded.";
    case CorvalCodecs::DecodeError: return "The container is damaged or could not be decoded.";
    case CorvalCodecs::ExtensionMismatch:
        return "The file suffix does not name the configured codec.";
    }
    return "Unknown result code.";
}
