#pragma once

// corval.hpp - C++ over the C interface (corval.h), header-only: compiled by
// the caller's compiler against the caller's OpenCV, it passes nothing of
// C++ across the library's boundary, so it works with a library built by
// another compiler or against another OpenCV build. C++11 or later.
//
// Images are the caller's cv::Mat, 8-bit with one or three channels, any
// stride (regions of larger images included). Images that are not 8-bit or
// not two-dimensional are refused here, with the function's code and no log
// line, since the C descriptor carries 8-bit pixels only. Results and log
// lines are otherwise those of the C functions. Exceptions of the caller's
// own OpenCV (allocating an image) reach the caller.

#include <cstdint>
#include <memory>
#include <utility>

#include <opencv2/core.hpp>

#include "corval.h"

namespace corval {

using Result = corval_result;

// A buffer the library handed out (a container, a file's bytes); released
// with corval_free when the Buffer goes.
class Buffer {
public:
    Buffer() = default;
    // Takes over data, handed out by the library with size bytes.
    Buffer(void* data, std::uint64_t size) noexcept : data_(data), size_(size) {}

    const unsigned char* data() const noexcept { return static_cast<const unsigned char*>(data_.get()); }
    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return !data_; }

private:
    struct Free {
        void operator()(void* data) const noexcept { corval_free(data); }
    };
    std::unique_ptr<void, Free> data_;
    std::uint64_t size_ = 0;
};

namespace detail {

inline bool describable(const cv::Mat& image) {
    return image.empty() || (image.dims == 2 && image.depth() == CV_8U);
}

inline corval_image descriptorOf(const cv::Mat& image) {
    corval_image descriptor{};
    descriptor.channels = 1;
    if (image.empty())  // an empty image, which the library refuses in its own words
        return descriptor;
    descriptor.data = image.data;
    descriptor.width = image.cols;
    descriptor.height = image.rows;
    descriptor.stride = image.step[0];
    descriptor.channels = image.channels();
    return descriptor;
}

// A copy, in the caller's own OpenCV, of an image the library handed out,
// which is then released.
inline cv::Mat adoptedCopy(const corval_image& handed) {
    const std::unique_ptr<void, void (*)(void*)> owner(handed.data, corval_free);
    return cv::Mat(handed.height, handed.width, CV_8UC(handed.channels), handed.data, handed.stride).clone();
}

} // namespace detail

// CorvalCodecs over the C interface: encode, decode and the file operations
// with a codec letter (CORVAL_CODEC_QOI, _PNG, _BMP) and a thread count.
class Codecs {
public:
    explicit Codecs(std::int32_t codec = CORVAL_CODEC_QOI, std::int32_t threads = -1) noexcept
        : params_{codec, threads} {}

    // image -> container. On failure container is left as it was.
    Result encode(const cv::Mat& image, Buffer& container) const {
        if (!detail::describable(image))
            return CORVAL_ENCODE_ERROR;
        const corval_image descriptor = detail::descriptorOf(image);
        void* data = nullptr;
        std::uint64_t size = 0;
        const Result result = corval_encode(params_, &descriptor, &data, &size);
        if (result == CORVAL_OK)
            container = Buffer(data, size);
        return result;
    }

    // container -> a new image of the caller's OpenCV. On failure image is
    // left as it was.
    Result decode(const void* container, std::uint64_t size, cv::Mat& image) const {
        corval_image handed{};
        const Result result = corval_decode(params_, container, size, &handed);
        if (result == CORVAL_OK)
            image = detail::adoptedCopy(handed);
        return result;
    }
    Result decode(const Buffer& container, cv::Mat& image) const {
        return decode(container.data(), container.size(), image);
    }

    // container -> the pixels of image, which has the container's size and
    // type already (a region of a larger image too); see corval_decode_into.
    Result decodeInto(const void* container, std::uint64_t size, cv::Mat& image) const {
        if (image.empty() || !detail::describable(image))
            return CORVAL_DECODE_ERROR;
        const corval_image descriptor = detail::descriptorOf(image);
        return corval_decode_into(params_, container, size, &descriptor);
    }

    // Rows first .. end - 1 of a container -> a new image of end - first rows,
    // decoding only the shards that hold them; see corval_decode_rows. On
    // failure image is left as it was.
    Result decodeRows(const void* container, std::uint64_t size, std::int32_t first, std::int32_t end,
                      cv::Mat& image) const {
        corval_image handed{};
        const Result result = corval_decode_rows(params_, container, size, first, end, &handed);
        if (result == CORVAL_OK)
            image = detail::adoptedCopy(handed);
        return result;
    }
    Result decodeRows(const Buffer& container, std::int32_t first, std::int32_t end, cv::Mat& image) const {
        return decodeRows(container.data(), container.size(), first, end, image);
    }

    // The same rows into the pixels of image, which has end - first rows of the
    // container's width and type already; see corval_decode_rows_into.
    Result decodeRowsInto(const void* container, std::uint64_t size, std::int32_t first, std::int32_t end,
                          cv::Mat& image) const {
        if (image.empty() || !detail::describable(image))
            return CORVAL_DECODE_ERROR;
        const corval_image descriptor = detail::descriptorOf(image);
        return corval_decode_rows_into(params_, container, size, first, end, &descriptor);
    }

    // load + decode into a new image; encode + save (see corval_read, corval_write).
    Result read(const char* path, cv::Mat& image) const {
        corval_image handed{};
        const Result result = corval_read(params_, path, &handed);
        if (result == CORVAL_OK)
            image = detail::adoptedCopy(handed);
        return result;
    }
    Result write(const char* path, const cv::Mat& image) const {
        if (!detail::describable(image))
            return CORVAL_ENCODE_ERROR;
        const corval_image descriptor = detail::descriptorOf(image);
        return corval_write(params_, path, &descriptor);
    }

private:
    corval_params params_;
};

// Whole-file transfers of a container. On failure bytes is left as it was.
inline Result load(const char* path, Buffer& bytes) {
    void* data = nullptr;
    std::uint64_t size = 0;
    const Result result = corval_load(path, &data, &size);
    if (result == CORVAL_OK)
        bytes = Buffer(data, size);
    return result;
}
inline Result save(const char* path, const Buffer& bytes) { return corval_save(path, bytes.data(), bytes.size()); }

// Clamps image in place to bounds (see corval_clamp).
inline Result clamp(const corval_bounds& bounds, cv::Mat& image) {
    if (!detail::describable(image))
        return CORVAL_ENCODE_ERROR;
    const corval_image descriptor = detail::descriptorOf(image);
    return corval_clamp(bounds, &descriptor);
}

inline const char* resultText(Result code) noexcept { return corval_result_text(code); }
inline const char* version() noexcept { return corval_version(); }

} // namespace corval
