#include "codecs/OpenCvFileCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/OwnedBytes.h"
#include "common/PageAdvice.h"

namespace corval {

namespace {

// OpenCV's image readers refuse, by default, images with more than 2^30
// pixels (and each format has a largest side of its own); a shard past those
// limits would encode to a payload that cv::imdecode never gives back.
constexpr std::uint64_t kLargestDecodablePixels = std::uint64_t{1} << 30;

bool fitsLimits(const BandGeometry& band, const ShardLimits& limits) {
    const auto cols = static_cast<std::uint64_t>(band.cols);
    const auto rows = static_cast<std::uint64_t>(band.rows);
    return cols <= limits.side && rows <= limits.side && cols * rows <= limits.pixels;
}

bool isShardType(const cv::Mat& image) {
    return image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3);
}

// cv::imdecode does not say whether it failed: a payload whose header it
// cannot read leaves the destination untouched, so a destination that already
// had the band's storage looks decoded. Decoding into an empty image whose
// allocator hands out the band's own rows, and only for exactly the band's
// geometry, makes every outcome visible: still empty is a failure, storage of
// its own is a payload of another geometry, and the band's rows mean the
// pixels landed in place.
class BandAllocator final : public cv::MatAllocator {
public:
    explicit BandAllocator(const cv::Mat& band) : band_(band) {}

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (data || dims != 2 || sizes[0] != band_.rows || sizes[1] != band_.cols || type != band_.type())
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        step[0] = band_.step[0];
        step[1] = band_.elemSize();
        auto* rows = new cv::UMatData(this);
        rows->data = rows->origdata = band_.data;
        rows->size = band_.step[0] * static_cast<std::size_t>(band_.rows);
        return rows;
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    // The rows belong to the caller's image; only the record goes.
    void deallocate(cv::UMatData* rows) const override { delete rows; }

private:
    const cv::Mat& band_;
};

// The file written by the format's own writer, byte for byte OpenCV's.
bool writtenByFormat(const FileFormat& format, const cv::Mat& image, CorvalBytes& output) {
    CorvalBytes file = ownedBytes(format.largest_file_size(image.rows, image.cols, image.channels()));
    format.write_file(image, file.data.get());
    output = std::move(file);
    return true;
}

// OpenCV's file, copied into a buffer of its own size. Its PNG writer grows
// the vector by resizing it, which copies it at every doubling; with room for
// the largest file reserved first, it never moves, and only the pages it
// writes become resident. They are given back as they are copied, so the
// file is never held twice.
bool writtenByOpenCv(const FileFormat& format, const cv::Mat& image, CorvalBytes& output) {
    try {
        std::vector<uchar> buf;
        buf.reserve(static_cast<std::size_t>(
            std::min(format.largest_file_size(image.rows, image.cols, image.channels()), kLargestPayload)));
        // A file decode could not view as one row would be lost data.
        if (!cv::imencode(format.extension, image, buf, {}) || buf.empty() || buf.size() > kLargestPayload)
            return false;
        CorvalBytes file = ownedBytes(buf.size());
        copyReleasingSource(file.data.get(), reinterpret_cast<char*>(buf.data()), buf.size());
        output = std::move(file);
        return true;
    } catch (...) {
        return false;  // OpenCV refuses some inputs by throwing; for a shard that is a failure
    }
}

} // namespace

std::size_t OpenCvFileCodec::maxSupportedSize() const { return 2147483647u; }

ShardLimits OpenCvFileCodec::limits() const {
    return {maxSupportedSize(), format_.largest_band_bytes, format_.largest_side, kLargestDecodablePixels};
}

bool OpenCvFileCodec::encode(const cv::Mat& image, CorvalBytes& output) const {
    // The container's decoder restores 8-bit images of one or three channels
    // only; anything else would encode to a container that cannot come back.
    if (!isShardType(image) || !fitsLimits(geometryOf(image), limits()))
        return false;
    return format_.write_file ? writtenByFormat(format_, image, output) : writtenByOpenCv(format_, image, output);
}

// Whatever layout fills the band, its file must be long enough for the
// band's own bytes (see declaresBand), one byte a sample.
std::uint64_t OpenCvFileCodec::leastPayloadSize(const BandGeometry& band) const {
    const DeclaredImage shortest{.rows = static_cast<std::uint64_t>(band.rows),
                                 .cols = static_cast<std::uint64_t>(band.cols),
                                 .channels = band.channels,
                                 .sample_bytes = 1,
                                 .pixel_offset = 0};
    return format_.least_file_size(shortest).value_or(ShardLimits::kNone);
}

bool OpenCvFileCodec::hasSignature(const CorvalBytes& payload) const {
    return payload.data && std::string_view(payload.data.get(), payload.size).starts_with(format_.signature);
}

bool OpenCvFileCodec::decode(cv::Mat& target, const CorvalBytes& payload) const {
    if (payload.size > kLargestPayload)
        return false;
    if (target.depth() != CV_8U || (target.channels() != 1 && target.channels() != 3))
        return false;
    // cv::imdecode tries every format OpenCV knows, and some of their readers
    // abort the process on hostile bytes: only our own format gets through.
    // It also allocates whatever size a header declares before it finds the
    // pixels missing, so the header must declare this band and fit the payload.
    if (!declaresBand(payload, geometryOf(target)))
        return false;
    if (format_.read_own_file && format_.read_own_file(payload, target))
        return true;
    const int flags = target.channels() == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    const cv::Mat file(1, static_cast<int>(payload.size), CV_8UC1, payload.data.get());
    BandAllocator band_allocator(target);
    try {
        cv::Mat decoded;
        decoded.allocator = &band_allocator;
        cv::imdecode(file, flags, &decoded);
        return !decoded.empty() && decoded.data == target.data && decoded.size() == target.size() &&
               decoded.type() == target.type();
    } catch (...) {
        return false;  // OpenCV refuses some payloads (oversized geometry) by throwing
    }
}

bool OpenCvFileCodec::declaresBand(const CorvalBytes& payload, const BandGeometry& band) const {
    if (!hasSignature(payload))
        return false;
    corval::ByteReader file(payload.data.get(), payload.size);
    const std::optional<DeclaredImage> declared = format_.declared_image(file);
    if (!declared || declared->cols != static_cast<std::uint64_t>(band.cols) ||
        declared->rows != static_cast<std::uint64_t>(band.rows))
        return false;
    // OpenCV converts gray to colour and back, so either layout may fill the
    // band; the payload must still be long enough for the band's own bytes,
    // which are what decode allocates.
    DeclaredImage as_band = *declared;
    as_band.channels = band.channels;
    as_band.sample_bytes = 1;
    const std::optional<std::uint64_t> least_for_file = format_.least_file_size(*declared);
    const std::optional<std::uint64_t> least_for_band = format_.least_file_size(as_band);
    return least_for_file && least_for_band && *least_for_file <= payload.size &&
           *least_for_band <= payload.size;
}

} // namespace corval
