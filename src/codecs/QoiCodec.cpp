#include "codecs/QoiCodec.h"

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <qoixx.hpp>

#include "codecs/NoFreeAllocator.h"
#include "common/ByteReader.h"
#include "common/PageAdvice.h"

namespace corval {

namespace {

using qoixx::qoi;

// Facts of the QOI format: a stream is a 14-byte header, its chunks and an
// 8-byte end marker, and one chunk byte repeats the previous pixel at most
// 62 times.
constexpr std::uint64_t kStreamHeaderSize = 14;
constexpr std::uint64_t kEndMarkerSize = 8;
constexpr std::uint64_t kLongestRun = 62;

// qoixx refuses a stream whose height is not below this limit divided by its
// width: the pixel limit QOI coders keep.
constexpr std::uint64_t kStreamPixelLimit = 400'000'000;

bool isSupportedType(int type) { return type == CV_8UC1 || type == CV_8UC3; }

std::uint64_t byteCount(const cv::Mat& image) {
    return std::uint64_t{image.total()} * image.elemSize();
}

// One line of standard output, printed whole by the destructor in one
// insertion: with the standard streams synchronised with stdio (the default)
// that is one locked write, so the lines of concurrent shards never tear. The
// flush is the one std::endl would do. The line is put together on the stack,
// so reporting allocates nothing and cannot throw out of a shard loop; a
// longer text is cut.
class StdoutLine {
public:
    StdoutLine() = default;
    StdoutLine(const StdoutLine&) = delete;
    StdoutLine& operator=(const StdoutLine&) = delete;
    ~StdoutLine() {
        text_[length_] = '\n';
        std::cout << std::string_view(text_, length_ + 1) << std::flush;
    }

    StdoutLine& operator<<(std::string_view part) {
        const std::size_t count = std::min(part.size(), kRoom - length_);
        std::memcpy(text_ + length_, part.data(), count);
        length_ += count;
        return *this;
    }

    template <std::integral Number>
    StdoutLine& operator<<(Number number) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }

private:
    static constexpr std::size_t kRoom = 255;  // and one byte for the line end
    char text_[kRoom + 1];
    std::size_t length_ = 0;
};

// Prints why the adapter refuses the image, if it does.
bool acceptedForEncoding(const cv::Mat& image) {
    if (image.empty()) {
        StdoutLine() << "Empty image.";
        return false;
    }
    if (image.channels() != 1 && image.channels() != 3) {
        StdoutLine() << "Unsupported image channels: " << image.channels();
        return false;
    }
    if (!isSupportedType(image.type())) {
        StdoutLine() << "Unsupported image type: " << image.type();
        return false;
    }
    if (byteCount(image) > QoiCodec::kMaxSupportedSize) {
        StdoutLine() << "Image size exceeds the maximum supported size: "
                     << QoiCodec::kMaxSupportedSize;
        return false;
    }
    return true;
}

// Every stream has three channels: gray rows go three to a stream row.
std::uint32_t streamRows(std::int32_t rows, std::int32_t channels) {
    const auto image_rows = static_cast<std::uint32_t>(rows);
    return channels == 3 ? image_rows : (image_rows + 2) / 3;
}

qoi::desc streamDescriptor(const BandGeometry& band) {
    return {static_cast<std::uint32_t>(band.cols), streamRows(band.rows, band.channels), 3, qoi::colorspace::srgb};
}

// The pixel bytes qoixx reads, in at most two parts: the image's own bytes as
// far as they fill whole stream rows, then, when a gray image's rows do not
// fill the last stream row, the rest as a zero-filled copy. Bands of a region
// of a larger image, whose rows are not back to back, are copied whole; so is
// a gray image whose rows do not fill its last stream row where qoixx is
// asked for its one-buffer encode only.
class PackedPixels {
public:
    PackedPixels(const cv::Mat& image, std::size_t packed_size) {
        const std::size_t stream_row = std::size_t{3} * static_cast<std::size_t>(image.cols);
        const std::size_t image_bytes = byteCount(image);
        if (image.isContinuous())
            own_size_ = image_bytes / stream_row * stream_row;
        if (!kEncodesFromTwoBuffers && own_size_ < packed_size)
            own_size_ = 0;
        if (own_size_ == packed_size)
            return;
        copy_.assign(packed_size - own_size_, 0);
        if (image.isContinuous()) {
            std::copy(image.data + own_size_, image.data + image_bytes, copy_.begin());
        } else {
            cv::Mat packed_rows(image.rows, image.cols, image.type(), copy_.data());
            image.copyTo(packed_rows);
        }
    }

    // qoixx reserves the largest stream of the band up front and writes into
    // the vector as it goes, so the vector never grows while it codes.
    DetachableBytes encode(const cv::Mat& image, const qoi::desc& desc) const {
        if (copy_.empty())
            return qoi::encode<DetachableBytes>(image.data, own_size_, desc);
#ifndef CORVAL_QOI_TWO_OPERATIONS
        if (own_size_ != 0)
            return qoi::encode<DetachableBytes>(image.data, own_size_, copy_.data(), copy_.size(), desc);
#endif
        return qoi::encode<DetachableBytes>(copy_.data(), copy_.size(), desc);
    }

private:
#ifdef CORVAL_QOI_TWO_OPERATIONS
    static constexpr bool kEncodesFromTwoBuffers = false;
#else
    static constexpr bool kEncodesFromTwoBuffers = true;
#endif

    std::size_t own_size_ = 0;  // leading bytes read from the image itself
    std::vector<unsigned char> copy_;
};

DetachableBytes encodeStream(const cv::Mat& image) {
    const qoi::desc desc = streamDescriptor(bandGeometryOf(image));
    const std::size_t packed_size = std::size_t{desc.width} * desc.height * 3;
    return PackedPixels(image, packed_size).encode(image, desc);
}

void appendLittleEndian(DetachableBytes& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// qoixx reserves the largest stream in huge pages; the last one the stream
// reaches is resident in full, up to 2 MiB a shard that nobody writes.
void releaseUnwrittenHugePages(DetachableBytes& stream) {
    if (hugePagesAdvisedFor(stream.capacity()))
        releasePages(stream.data() + stream.size(), stream.capacity() - stream.size());
}

void appendTrailer(DetachableBytes& stream, const ImageHeader& header) {
    appendLittleEndian(stream, header.cols);
    appendLittleEndian(stream, header.rows);
    appendLittleEndian(stream, header.type);
}

struct Payload {
    const char* stream = nullptr;
    std::size_t stream_size = 0;
    ImageHeader header;
};

// The stream and its trailer, unless the payload is too short to hold a
// trailer or the trailer names no image this codec makes.
std::optional<Payload> parsePayload(const CorvalBytes& payload) {
    if (!payload.data || payload.size < ImageHeader::kSize)
        return std::nullopt;
    corval::ByteReader reader(payload.data.get(), payload.size);
    Payload parsed;
    parsed.stream_size = payload.size - ImageHeader::kSize;
    ImageHeader& header = parsed.header;
    const bool complete = reader.take(parsed.stream_size, parsed.stream) &&
                          reader.readLittleEndian(header.cols) && reader.readLittleEndian(header.rows) &&
                          reader.readLittleEndian(header.type);
    if (!complete || header.cols <= 0 || header.rows <= 0 || !isSupportedType(header.type))
        return std::nullopt;
    return parsed;
}

std::uint64_t byteCount(const ImageHeader& header) {
    return std::uint64_t(header.cols) * std::uint64_t(header.rows) * CV_MAT_CN(header.type);
}

struct StreamHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
};

// The stream's first bytes: "qoif", width and height (big-endian), channels.
std::optional<StreamHeader> readStreamHeader(const Payload& payload) {
    corval::ByteReader reader(payload.stream, payload.stream_size);
    char magic[4] = {};
    StreamHeader header;
    if (!reader.readBytes(magic, sizeof magic) || std::string_view(magic, sizeof magic) != "qoif" ||
        !reader.readBigEndian(header.width) || !reader.readBigEndian(header.height) ||
        !reader.readBigEndian(header.channels))
        return std::nullopt;
    return header;
}

// No stream is shorter than its header, its end marker and one chunk byte
// per longest run of pixels.
std::uint64_t leastStreamSize(const StreamHeader& header) {
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    return kStreamHeaderSize + kEndMarkerSize + (pixels + kLongestRun - 1) / kLongestRun;
}

void reportInvalidHeader() { StdoutLine() << "Invalid image header."; }

// Whether the stream's own header promises at least the pixels of the
// trailer's image, in a stream long enough to hold them: checked before a
// pixel is allocated or written. A gray image's filler lies past them.
bool streamHoldsImage(const Payload& payload) {
    const std::optional<StreamHeader> stream = readStreamHeader(payload);
    // Every stream the encoder writes has three channels; the pixels of any
    // other would land in the image shifted.
    if (!stream || stream->channels != 3)
        return false;
    const std::uint64_t stream_bytes = std::uint64_t{stream->width} * stream->height * stream->channels;
    return stream_bytes >= byteCount(payload.header) && leastStreamSize(*stream) <= payload.stream_size;
}

bool hasGeometry(const cv::Mat& image, const ImageHeader& header) {
    return image.cols == header.cols && image.rows == header.rows && image.type() == header.type;
}

// Decodes the trailer's image, the first rows x cols x channels bytes of the
// stream's pixels, into `pixels`: straight there with qoixx's decode_to, or
// through the whole decoded image where qoixx is asked for its decode only. A
// refusal by qoixx is this shard's failure: the shard loop cannot take an
// exception.
bool decodeStream(const Payload& payload, unsigned char* pixels) {
    try {
#ifdef CORVAL_QOI_TWO_OPERATIONS
        const std::vector<unsigned char> decoded =
            qoi::decode<std::vector<unsigned char>>(std::span(payload.stream, payload.stream_size), 0).first;
        std::memcpy(pixels, decoded.data(), std::min<std::size_t>(decoded.size(), byteCount(payload.header)));
#else
        qoi::decode_to(payload.stream, payload.stream_size, pixels, byteCount(payload.header));
#endif
        return true;
    } catch (const std::exception& error) {
        StdoutLine() << "Failed to decode image: " << error.what();
        return false;
    }
}

} // namespace

std::size_t QoiCodec::maxSupportedSize() const { return kMaxSupportedSize; }

bool QoiCodec::encode(const cv::Mat& image, CorvalBytes& output) const {
    StdoutLine() << "Image size: " << image.cols << " x " << image.rows << " x " << image.channels();
    if (!acceptedForEncoding(image))
        return false;
    // The shard loop cannot take an exception: a refusal by qoixx (of a
    // stream past its pixel limit) or a failed allocation is this shard's
    // failure.
    try {
        DetachableBytes stream = encodeStream(image);
        if (stream.empty()) {
            StdoutLine() << "Failed to encode image.";
            return false;
        }
        appendTrailer(stream, {image.cols, image.rows, image.type()});
        releaseUnwrittenHugePages(stream);
        output = handOver(stream);
        return true;
    } catch (const std::exception& error) {
        StdoutLine() << "Failed to encode image: " << error.what();
        return false;
    }
}

// The pixels go straight into the target when it is the band the trailer
// describes; a stream found damaged halfway then leaves the band partly
// written, which nobody sees: the caller releases the whole image.
bool QoiCodec::decode(cv::Mat& target, const CorvalBytes& payload) const {
    const std::optional<Payload> parsed = parsePayload(payload);
    if (!parsed || !streamHoldsImage(*parsed)) {
        reportInvalidHeader();
        return false;
    }
    const ImageHeader& header = parsed->header;
    if (target.isContinuous() && hasGeometry(target, header))
        return decodeStream(*parsed, target.data);
    try {
        cv::Mat decoded(header.rows, header.cols, header.type);
        if (!decodeStream(*parsed, decoded.data))
            return false;
        // A region of a larger image keeps its place in it.
        if (hasGeometry(target, header))
            decoded.copyTo(target);
        else
            target = decoded;
        return true;
    } catch (const std::exception& error) {
        StdoutLine() << "Failed to decode image: " << error.what();
        return false;
    }
}

// qoixx encodes a stream only while its height stays below its pixel limit
// divided by the width; three gray rows make one stream row.
ShardLimits QoiCodec::limits() const {
    ShardLimits limits{kMaxSupportedSize};
    limits.stream_pixels = kStreamPixelLimit;
    limits.gray_rows_per_stream_row = 3;
    return limits;
}

std::uint64_t QoiCodec::leastPayloadSize(const BandGeometry& band) const {
    const StreamHeader stream{static_cast<std::uint32_t>(band.cols), streamRows(band.rows, band.channels), 3};
    return leastStreamSize(stream) + ImageHeader::kSize;
}

} // namespace corval
