#include <chrono>
#include <filesystem>
#include <optional>

#include "CorvalCodecs.h"
#include "Journal.h"
#include "codecs/CodecRegistry.h"
#include "files/FileSystem.h"
#include "log/ElapsedTime.h"

using namespace corval;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How a load or save that went wrong ends: the line it logs, if any, and its code.
struct Failure {
    const char* line;
    CorvalCodecs::ErrorCode code;
};

CorvalCodecs::ErrorCode reportFailure(const char* operation, const Failure& failure) {
    if (failure.line != nullptr)
        Journal::put(operation, failure.line);
    return failure.code;
}

// A missing file is not logged.
std::optional<Failure> failureOf(corval::files::LoadStatus status) {
    using enum corval::files::LoadStatus;
    switch (status) {
    case Missing: return Failure{nullptr, CorvalCodecs::FileOpenError};
    case OpenFailed: return Failure{"File open error.", CorvalCodecs::FileOpenError};
    case Empty: return Failure{"File size is 0.", CorvalCodecs::FileReadError};
    case ReadFailed: return Failure{"File read error.", CorvalCodecs::FileReadError};
    case Loaded: break;
    }
    return std::nullopt;
}

std::optional<Failure> failureOf(corval::files::SaveStatus status) {
    using enum corval::files::SaveStatus;
    switch (status) {
    case OpenFailed: return Failure{"File open error.", CorvalCodecs::FileOpenError};
    case WriteFailed: return Failure{"File write error.", CorvalCodecs::FileWriteError};
    case Saved: break;
    }
    return std::nullopt;
}

} // namespace

CorvalCodecs::ErrorCode CorvalCodecs::load(const char* path_text, CorvalBytes& bytes) {
    Journal::put("load", "Start");
    const auto start_time = Clock::now();
    const std::optional<fs::path> path = corval::files::pathFromNarrow(path_text);
    if (!path)  // no path, or a name no file can have, names nothing that exists
        return FileOpenError;
    // Filled aside and handed over only when complete, so a failed load
    // leaves the caller's buffer as it was (an empty file sets only the size).
    corval::files::LoadedFile file = corval::files::loadWholeFile(*path);
    if (file.status == corval::files::LoadStatus::Empty)
        bytes.size = 0;
    if (const std::optional<Failure> failure = failureOf(file.status))
        return reportFailure("load", *failure);
    bytes = {std::move(file.data), file.size};
    Journal::put("load", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

CorvalCodecs::ErrorCode CorvalCodecs::save(const char* path_text, const CorvalBytes& bytes) {
    Journal::put("save", "Start");
    const auto start_time = Clock::now();
    if (bytes.size == 0) {
        Journal::put("save", "Bytes size is 0.");
        return FileWriteError;
    }
    // A buffer that claims bytes it does not hold cannot be written.
    if (!bytes.data) {
        Journal::put("save", "File write error.");
        return FileWriteError;
    }
    const std::optional<fs::path> path = corval::files::pathFromNarrow(path_text);
    if (!path) {
        Journal::put("save", "File open error.");
        return FileOpenError;
    }
    if (const std::optional<Failure> failure =
            failureOf(corval::files::saveWholeFile(*path, bytes.data.get(), bytes.size)))
        return reportFailure("save", *failure);
    Journal::put("save", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

CorvalCodecs::ErrorCode CorvalCodecs::read(const char* path, cv::Mat& image) {
    CorvalBytes bytes;
    const ErrorCode loaded = load(path, bytes);
    return loaded != Ok ? loaded : decode(image, bytes);
}

CorvalCodecs::ErrorCode CorvalCodecs::write(const char* path, const cv::Mat& image) {
    if (codecLetterForPath(path) != params_.codec) {
        Journal::put("write", "Image type and file extension mismatch.");
        return ExtensionMismatch;
    }
    CorvalBytes bytes;
    const ErrorCode encoded = encode(image, bytes);
    return encoded != Ok ? encoded : save(path, bytes);
}
