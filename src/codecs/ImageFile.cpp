#include "codecs/ImageFile.h"

#include <algorithm>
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

bool isBandType(const cv::Mat& image) {
    return image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3);
}

// cv::imdecode does not say whether it failed: a payload whose header it
// cannot read leaves the destination untouched, so a destination that already
// had the band's storage looks decoded. decodeWithOpenCv therefore decodes
// into an empty image whose allocator is this one: for an image of exactly
// the target's geometry and type it hands out the target's own rows, for any
// other ordinary storage. Every outcome is then visible: still empty is a
// failure, storage of its own is a payload of another geometry, and the
// target's rows mean the pixels landed in place.
class TargetRowsAllocator final : public cv::MatAllocator {
public:
    explicit TargetRowsAllocator(const cv::Mat& target) : target_(target) {}

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (data || dims != 2 || sizes[0] != target_.rows || sizes[1] != target_.cols || type != target_.type())
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        step[0] = target_.step[0];
        step[1] = target_.elemSize();
        auto* rows = new cv::UMatData(this);
        rows->data = rows->origdata = target_.data;
        rows->size = target_.step[0] * static_cast<std::size_t>(target_.rows);
        return rows;
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    // The rows belong to the caller's image; only the record goes.
    void deallocate(cv::UMatData* rows) const override { delete rows; }

private:
    const cv::Mat& target_;
};

} // namespace

ShardLimits imageFileLimits(std::uint64_t largest_side, std::uint64_t largest_band_bytes) {
    return {kLargestPayload, largest_band_bytes, largest_side, kLargestDecodablePixels};
}

bool isEncodable(const cv::Mat& image, const ShardLimits& limits) {
    const auto cols = static_cast<std::uint64_t>(image.cols);
    const auto rows = static_cast<std::uint64_t>(image.rows);
    return isBandType(image) && cols <= limits.side && rows <= limits.side && cols * rows <= limits.pixels;
}

// OpenCV's PNG writer grows its vector by resizing it, which copies it at
// every doubling; with room for the largest file reserved first, it never
// moves, and only the pages it writes become resident. They are given back as
// they are copied, so the file is never held twice.
bool encodeWithOpenCv(const char* extension, const cv::Mat& image, std::uint64_t largest_file,
                      CorvalBytes& output) {
    try {
        std::vector<uchar> buf;
        buf.reserve(static_cast<std::size_t>(std::min(largest_file, kLargestPayload)));
        // A file decode could not view as one row would be lost data.
        if (!cv::imencode(extension, image, buf, {}) || buf.empty() || buf.size() > kLargestPayload)
            return false;
        CorvalBytes file = ownedBytes(buf.size());
        copyReleasingSource(file.data.get(), reinterpret_cast<char*>(buf.data()), buf.size());
        output = std::move(file);
        return true;
    } catch (...) {
        return false;  // OpenCV refuses some inputs by throwing; for a shard that is a failure
    }
}

bool startsWith(const CorvalBytes& payload, std::string_view signature) {
    return payload.data && std::string_view(payload.data.get(), payload.size).starts_with(signature);
}

// cv::imdecode tries every format OpenCV knows, and some of their readers
// abort the process on hostile bytes: only a file whose header its codec
// read gets through. It also allocates whatever size a header declares before
// it finds the pixels missing, so the header must declare this band and the
// payload be long enough for it.
bool fillsBand(const cv::Mat& target, const CorvalBytes& payload, const std::optional<DeclaredImage>& declared,
               std::uint64_t least_band_payload) {
    return isBandType(target) && payload.size <= kLargestPayload && declared &&
           declared->rows == static_cast<std::uint64_t>(target.rows) &&
           declared->cols == static_cast<std::uint64_t>(target.cols) && declared->least_file_size <= payload.size &&
           least_band_payload <= payload.size;
}

bool decodeWithOpenCv(const CorvalBytes& payload, cv::Mat& target) {
    const int flags = target.channels() == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    const cv::Mat file(1, static_cast<int>(payload.size), CV_8UC1, payload.data.get());
    TargetRowsAllocator target_rows(target);
    try {
        cv::Mat decoded;
        decoded.allocator = &target_rows;
        cv::imdecode(file, flags, &decoded);
        return !decoded.empty() && decoded.data == target.data && decoded.size() == target.size() &&
               decoded.type() == target.type();
    } catch (...) {
        return false;  // OpenCV refuses some payloads (oversized geometry) by throwing
    }
}

} // namespace corval
