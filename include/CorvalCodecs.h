#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "CorvalExport.h"

// Deleter of the non-owning views that decode makes into a caller's buffer.
struct DoNothingDeleter {
    void operator()(char*) const noexcept {}
};

// The library's byte buffer. Copies share the bytes; each owning buffer the
// library hands out carries its own deleter, so dropping the last copy is
// all a caller does.
struct CorvalBytes {
    std::shared_ptr<char> data;
    std::uint64_t size = 0;
};

// Compresses 8-bit one- or three-channel images into containers of row bands
// ("shards") coded in parallel, and restores them with any thread count.
// Every operation logs to "DebugMessage/CorvalCodecs.log" and reports failures
// through its ErrorCode; exceptions of OpenCV or of allocation on the calling
// thread reach the caller.
class CORVAL_API CorvalCodecs {
public:
    struct Params {
        std::int32_t codec = 'q';  // codec letter: 'q' (QOI), 'p' (PNG) or 'b' (BMP)
        std::int32_t threads = -1; // -1: every usable CPU (see README); below 1 becomes 1
    };

    enum ErrorCode : std::int32_t {
        Ok = 0,
        FileOpenError = -1,
        FileReadError = -2,
        FileWriteError = -3,
        EncodeError = -5,
        DecodeError = -6,
        ExtensionMismatch = -9,
    };

    CorvalCodecs(Params params);
    ~CorvalCodecs();
    CorvalCodecs(const CorvalCodecs&) = default;
    CorvalCodecs& operator=(const CorvalCodecs& other);

    // The parameters in force: threads is already normalised to at least 1.
    const Params& params() const noexcept { return params_; }

    // image -> container. On failure bytes is left as it was.
    ErrorCode encode(const cv::Mat& image, CorvalBytes& bytes);
    // container -> newly allocated image. The container names its own codec.
    ErrorCode decode(cv::Mat& image, const CorvalBytes& bytes);
    // container rows [first, end) -> a newly allocated image of end - first
    // rows, decoding only the shards that hold them. The header is checked as
    // decode checks it, but of the payloads only those read: a damaged shard
    // outside the range goes unnoticed. A range that is empty, reversed or
    // outside the image's rows is refused with DecodeError, image left as it
    // was; a shard that fails releases image, as in decode.
    ErrorCode decodeRows(cv::Mat& image, const CorvalBytes& bytes, std::int32_t first, std::int32_t end);

    // Whole-file transfers of a container.
    ErrorCode load(const char* path, CorvalBytes& bytes);
    ErrorCode save(const char* path, const CorvalBytes& bytes);
    // load + decode; encode + save, once the path's suffix ("qrvl", "prvl",
    // "brvl") names the configured codec.
    ErrorCode read(const char* path, cv::Mat& image);
    ErrorCode write(const char* path, const cv::Mat& image);

private:
    Params params_;
};

// A one-line English explanation of a result code, for messages to people.
CORVAL_API const char* toString(CorvalCodecs::ErrorCode code) noexcept;
