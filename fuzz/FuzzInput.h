#pragma once

// How the fuzz targets and the seed generator read and write the few leading
// bytes that steer a target, so seeds always mean what the targets expect.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/CodecRegistry.h"
#include "codecs/BmpCodec.h"
#include "codecs/PngCodec.h"

namespace corval::fuzz {

// Small enough that every execution stays fast, large enough for several
// shards and for QOI runs and PNG filters to matter.
inline constexpr int kMaxSide = 64;

// An owning buffer of exactly size bytes, so AddressSanitizer sees any read
// past the end.
inline CorvalBytes exactCopy(const std::uint8_t* data, std::size_t size) {
    CorvalBytes bytes{std::shared_ptr<char>(new char[size], std::default_delete<char[]>()), size};
    if (size > 0)
        std::memcpy(bytes.data.get(), data, size);
    return bytes;
}

// The letters of every codec, in the order of the codec table.
inline std::vector<std::int32_t> codecLetters() {
    std::vector<std::int32_t> letters;
    for (const CodecEntry& entry : codecTable())
        letters.push_back(entry.letter);
    return letters;
}

// The letters of the codecs whose payloads are image files OpenCV reads.
inline const std::vector<std::int32_t>& fileCodecLetters() {
    static const std::vector<std::int32_t> letters = [] {
        std::vector<std::int32_t> found;
        for (const CodecEntry& entry : codecTable()) {
            const CodecPointer codec = entry.create();
            if (dynamic_cast<const PngCodec*>(codec.get()) || dynamic_cast<const BmpCodec*>(codec.get()))
                found.push_back(entry.letter);
        }
        return found;
    }();
    return letters;
}

// Three leading bytes: bit 0 of the first picks one or three channels and
// the bits above it one of the file codecs (PNG or BMP); the
// next two give rows and cols, 1..kMaxSide each.
struct BandPrefix {
    static constexpr std::size_t kSize = 3;

    int type = CV_8UC1;
    std::int32_t file_codec = fileCodecLetters().front();
    int rows = 1;
    int cols = 1;

    static BandPrefix read(const std::uint8_t* data) {
        const std::vector<std::int32_t>& file_codecs = fileCodecLetters();
        return {data[0] & 1 ? CV_8UC3 : CV_8UC1, file_codecs[(data[0] >> 1) % file_codecs.size()],
                1 + data[1] % kMaxSide, 1 + data[2] % kMaxSide};
    }

    std::vector<std::uint8_t> bytes() const {
        const std::vector<std::int32_t>& file_codecs = fileCodecLetters();
        const auto index = std::find(file_codecs.begin(), file_codecs.end(), file_codec) - file_codecs.begin();
        return {static_cast<std::uint8_t>((type == CV_8UC3 ? 1 : 0) | index << 1),
                static_cast<std::uint8_t>(rows - 1), static_cast<std::uint8_t>(cols - 1)};
    }
};

// A codec target's input: the band the prefix chooses, with storage of its
// own, and the rest of the bytes as the payload to decode into it.
struct BandCase {
    BandPrefix band;
    cv::Mat rows;
    CorvalBytes payload;

    // None when the input is too short to hold the prefix.
    static std::optional<BandCase> read(const std::uint8_t* data, std::size_t size) {
        if (size < BandPrefix::kSize)
            return std::nullopt;
        const BandPrefix band = BandPrefix::read(data);
        return BandCase{band, cv::Mat(band.rows, band.cols, band.type),
                        exactCopy(data + BandPrefix::kSize, size - BandPrefix::kSize)};
    }
};

// Three leading bytes of the round trip: bit 0 of the first picks one or three
// channels and bit 1 a window of a wider image (rows not back to back, as in
// a region of interest); the second gives cols (1..kMaxSide), the third the
// encoding and decoding thread counts (1..3 each). The pixels follow, as many
// whole rows as there are bytes for, at most kMaxSide.
struct ImagePrefix {
    static constexpr std::size_t kSize = 3;
    static constexpr int kMaxThreads = 3;

    int channels = 1;
    bool window = false;
    int cols = 1;
    int encode_threads = 1;
    int decode_threads = 1;

    static ImagePrefix read(const std::uint8_t* data) {
        return {data[0] & 1 ? 3 : 1, (data[0] & 2) != 0, 1 + data[1] % kMaxSide, 1 + data[2] % kMaxThreads,
                1 + data[2] / kMaxThreads % kMaxThreads};
    }

    std::vector<std::uint8_t> bytes() const {
        return {static_cast<std::uint8_t>((channels == 3 ? 1 : 0) | (window ? 2 : 0)),
                static_cast<std::uint8_t>(cols - 1),
                static_cast<std::uint8_t>(encode_threads - 1 + (decode_threads - 1) * kMaxThreads)};
    }

    // The image the pixel bytes fill; empty when they do not fill one row.
    cv::Mat image(const std::uint8_t* pixels, std::size_t size) const {
        const std::size_t row_bytes = static_cast<std::size_t>(cols) * channels;
        const int rows = static_cast<int>(std::min<std::size_t>(size / row_bytes, kMaxSide));
        if (rows == 0)
            return {};
        cv::Mat whole(rows, window ? cols + 1 : cols, CV_MAKETYPE(CV_8U, channels), cv::Scalar::all(0));
        cv::Mat image = whole.colRange(0, cols);
        for (int y = 0; y < rows; ++y)
            std::memcpy(image.ptr(y), pixels + row_bytes * y, row_bytes);
        return image;
    }
};

// Same geometry, type and pixels; two empty images are identical too.
inline bool identical(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

} // namespace corval::fuzz
