// The C interface: each function turns its arguments into those of one C++
// call, runs it under a guard that turns exceptions into codes, and hands
// its results out.
#include "corval.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "CorvalPreprocessor.h"
#include "common/BytesView.h"
#include "container/ContainerReader.h"
#include "c_api/CallGuard.h"
#include "c_api/ImageDescriptor.h"
#include "c_api/OwnerRegistry.h"
#include "c_api/ThreadFacade.h"

using namespace corval::c_api;
using corval::viewOf;

namespace {

// The C++ codes go out as corval_result unconverted, and corval_result_text casts the other way.
// Both rely on equal numbers, so the build stops when a pair asserted below drifts apart.
constexpr bool same(corval_result c_code, CorvalCodecs::ErrorCode code) {
    return c_code == static_cast<corval_result>(code);
}
static_assert(same(CORVAL_OK, CorvalCodecs::Ok) && same(CORVAL_FILE_OPEN_ERROR, CorvalCodecs::FileOpenError) &&
                  same(CORVAL_FILE_READ_ERROR, CorvalCodecs::FileReadError) &&
                  same(CORVAL_FILE_WRITE_ERROR, CorvalCodecs::FileWriteError) &&
                  same(CORVAL_ENCODE_ERROR, CorvalCodecs::EncodeError) &&
                  same(CORVAL_DECODE_ERROR, CorvalCodecs::DecodeError) &&
                  same(CORVAL_EXTENSION_MISMATCH, CorvalCodecs::ExtensionMismatch),
              "the C codes are the C++ ones");

constexpr const char* kNoOutput = "No place for the result (null pointer).";
constexpr const char* kInvalidImage = "Invalid image descriptor.";

// The registry takes the owner; the caller gets the raw pointer, which is also the key for
// corval_free.
void passBytesToCaller(CorvalBytes&& bytes, void** data, std::uint64_t* size) {
    // Read before the move below empties bytes.data. The outputs are written after registerOwner
    // returns, so if it throws the caller's variables keep their old values.
    char* const first = bytes.data.get();
    *data = registerOwner(first, std::move(bytes.data));
    *size = bytes.size;
}

void passImageToCaller(cv::Mat&& image, corval_image* descriptor) {
    auto owner = std::make_shared<cv::Mat>(std::move(image));
    // Taken while owner still points at the Mat, which the next line moves away. *descriptor is
    // written last, so a registration that throws leaves it as it was.
    const corval_image handed = descriptorOf(*owner);
    registerOwner(handed.data, std::move(owner));
    *descriptor = handed;
}

// rows comes apart from layout because a row range is checked against its own height: for rows 100
// to 300 of a 640-column, 3-channel container the text ends in "640 x 200 x 3."
std::string mismatchMessage(const corval::ContainerLayout& layout, std::int32_t rows) {
    return "Image descriptor does not match the container: " + std::to_string(layout.cols) + " x " +
           std::to_string(rows) + " x " + std::to_string(layout.channels) + ".";
}

// Depth and stride are not compared: imageOf builds 8-bit Mats only, and callers may pad their
// rows.
bool sameGeometry(const cv::Mat& image, const corval::ContainerLayout& layout, std::int32_t rows) {
    return image.cols == layout.cols && image.rows == rows && image.channels() == layout.channels;
}

// The container's layout when the library's reader finds one.
std::optional<corval::ContainerLayout> readableLayout(const void* container, std::uint64_t size) {
    corval::ContainerReading reading = corval::readContainer(static_cast<const char*>(container), size);
    // With an unknown codec the layout is still used, so a wrong target is reported as a mismatch
    // before decode gets to judge the codec.
    if (!reading.ok() && reading.problem != corval::ContainerProblem::UnknownCodec)
        return std::nullopt;
    return std::move(reading.layout);
}

} // namespace

corval_result corval_encode(corval_params params, const corval_image* image, void** container,
                            std::uint64_t* size) {
    return guarded("encode", CORVAL_ENCODE_ERROR, [&]() -> corval_result {
        // *container and *size are written on success alone, so a caller must not read them after
        // any other code.
        if (container == nullptr || size == nullptr)
            return refuse("encode", kNoOutput, CORVAL_ENCODE_ERROR);
        // The Mat shares the caller's pixels, which must stay unchanged until encode returns.
        // Width or height 0 yields an empty Mat rather than none, and encode is left to judge it.
        const std::optional<cv::Mat> pixels = imageOf(image);
        if (!pixels)
            return refuse("encode", kInvalidImage, CORVAL_ENCODE_ERROR);
        CorvalBytes bytes;
        const CorvalCodecs::ErrorCode code = facadeFor(params).encode(*pixels, bytes);
        if (code == CorvalCodecs::Ok)
            passBytesToCaller(std::move(bytes), container, size);
        return code;
    });
}

// On success the caller holds new pixels and must give image->data back through corval_free; on
// failure *image keeps its old content.
corval_result corval_decode(corval_params params, const void* container, std::uint64_t size,
                            corval_image* image) {
    return guarded("decode", CORVAL_DECODE_ERROR, [&]() -> corval_result {
        if (image == nullptr)
            return refuse("decode", kNoOutput, CORVAL_DECODE_ERROR);
        cv::Mat decoded;
        const CorvalCodecs::ErrorCode code = facadeFor(params).decode(decoded, viewOf(container, size));
        if (code == CorvalCodecs::Ok)
            passImageToCaller(std::move(decoded), image);
        return code;
    });
}

corval_result corval_decode_into(corval_params params, const void* container, std::uint64_t size,
                                 const corval_image* image) {
    return guarded("decode", CORVAL_DECODE_ERROR, [&]() -> corval_result {
        std::optional<cv::Mat> target = imageOf(image);
        if (!target || target->empty())
            return refuse("decode", kInvalidImage, CORVAL_DECODE_ERROR);
        // Checked first, so a buffer that cannot take the image costs no decode;
        // bytes the reader refuses go on to decode, which refuses them in its words.
        if (const auto layout = readableLayout(container, size);
            layout && !sameGeometry(*target, *layout, layout->rows))
            return refuse("decode", mismatchMessage(*layout, layout->rows).c_str(), CORVAL_DECODE_ERROR);
        // Decoding goes to a separate Mat, so a decode that fails halfway leaves the caller's
        // buffer untouched.
        cv::Mat decoded;
        const CorvalCodecs::ErrorCode code = facadeFor(params).decode(decoded, viewOf(container, size));
        if (code == CorvalCodecs::Ok) {
            // copyTo reallocates a destination of another size or type, which would cut the link
            // to the caller's buffer and still report success. The assertion throws instead, and
            // guarded turns that into CORVAL_DECODE_ERROR. When both match, the pixels land in the
            // caller's rows.
            CV_Assert(decoded.size() == target->size() && decoded.type() == target->type());
            decoded.copyTo(*target);
        }
        return code;
    });
}

// end is exclusive: first 100 and end 300 ask for 200 rows, and the descriptor covers that band
// alone.
corval_result corval_decode_rows(corval_params params, const void* container, std::uint64_t size,
                                 int32_t first, int32_t end, corval_image* image) {
    return guarded("decode", CORVAL_DECODE_ERROR, [&]() -> corval_result {
        if (image == nullptr)
            return refuse("decode", kNoOutput, CORVAL_DECODE_ERROR);
        cv::Mat decoded;
        const CorvalCodecs::ErrorCode code =
            facadeFor(params).decodeRows(decoded, viewOf(container, size), first, end);
        if (code == CorvalCodecs::Ok)
            passImageToCaller(std::move(decoded), image);
        return code;
    });
}

corval_result corval_decode_rows_into(corval_params params, const void* container, std::uint64_t size,
                                      int32_t first, int32_t end, const corval_image* image) {
    return guarded("decode", CORVAL_DECODE_ERROR, [&]() -> corval_result {
        std::optional<cv::Mat> target = imageOf(image);
        if (!target || target->empty())
            return refuse("decode", kInvalidImage, CORVAL_DECODE_ERROR);
        // As in corval_decode_into; a range decodeRows refuses is left to it.
        const std::int64_t rows = std::int64_t{end} - first;
        // rows is computed in 64 bits because end - first can leave the 32-bit range, as with
        // 2147483647 and -1. The casts back come after the test against layout->rows, so they lose
        // nothing.
        if (const auto layout = readableLayout(container, size);
            layout && rows > 0 && rows <= layout->rows && !sameGeometry(*target, *layout, static_cast<std::int32_t>(rows)))
            return refuse("decode", mismatchMessage(*layout, static_cast<std::int32_t>(rows)).c_str(),
                          CORVAL_DECODE_ERROR);
        cv::Mat decoded;
        const CorvalCodecs::ErrorCode code =
            facadeFor(params).decodeRows(decoded, viewOf(container, size), first, end);
        if (code == CorvalCodecs::Ok) {
            CV_Assert(decoded.size() == target->size() && decoded.type() == target->type());
            decoded.copyTo(*target);
        }
        return code;
    });
}

// Describes the image without decoding it. data is null, so there is nothing to free; the sizes
// tell what buffer corval_decode_into needs.
corval_result corval_container_info(const void* container, std::uint64_t size, corval_image* image) {
    return guarded("container_info", CORVAL_DECODE_ERROR, [&]() -> corval_result {
        if (image == nullptr)
            return refuse("container_info", kNoOutput, CORVAL_DECODE_ERROR);
        const corval::ContainerReading reading =
            corval::readContainer(static_cast<const char*>(container), size);
        // Unlike in readableLayout, an unknown codec is a failure here.
        if (!reading.ok())
            return CORVAL_DECODE_ERROR;
        // The stride is the tightest possible, without padding: 640 columns of 3 channels give
        // 1920 bytes. Both factors are widened first, so the product is computed in std::size_t.
        const corval::ContainerLayout& layout = reading.layout;
        *image = corval_image{
            .data = nullptr,
            .width = layout.cols,
            .height = layout.rows,
            .stride = static_cast<std::size_t>(layout.cols) * static_cast<std::size_t>(layout.channels),
            .channels = layout.channels,
        };
        return CORVAL_OK;
    });
}

corval_result corval_load(const char* path, void** bytes, std::uint64_t* size) {
    return guarded("load", CORVAL_FILE_READ_ERROR, [&]() -> corval_result {
        if (bytes == nullptr || size == nullptr)
            return refuse("load", kNoOutput, CORVAL_FILE_READ_ERROR);
        CorvalBytes loaded;
        // Loading takes no parameters, so it runs on the object the thread already has and leaves
        // it in place for the next encode or decode.
        const CorvalCodecs::ErrorCode code = anyFacade().load(path, loaded);
        if (code == CorvalCodecs::Ok)
            passBytesToCaller(std::move(loaded), bytes, size);
        return code;
    });
}

corval_result corval_save(const char* path, const void* bytes, std::uint64_t size) {
    return guarded("save", CORVAL_FILE_WRITE_ERROR,
                   [&]() -> corval_result { return anyFacade().save(path, viewOf(bytes, size)); });
}

corval_result corval_read(corval_params params, const char* path, corval_image* image) {
    return guarded("read", CORVAL_FILE_READ_ERROR, [&]() -> corval_result {
        if (image == nullptr)
            return refuse("read", kNoOutput, CORVAL_FILE_READ_ERROR);
        cv::Mat decoded;
        const CorvalCodecs::ErrorCode code = facadeFor(params).read(path, decoded);
        if (code == CorvalCodecs::Ok)
            passImageToCaller(std::move(decoded), image);
        return code;
    });
}

corval_result corval_write(corval_params params, const char* path, const corval_image* image) {
    // Whatever throws here, file writing included, comes back as CORVAL_ENCODE_ERROR;
    // CORVAL_FILE_WRITE_ERROR can only be a code that write itself returns.
    return guarded("write", CORVAL_ENCODE_ERROR, [&]() -> corval_result {
        const std::optional<cv::Mat> pixels = imageOf(image);
        if (!pixels)
            return refuse("write", kInvalidImage, CORVAL_ENCODE_ERROR);
        return facadeFor(params).write(path, *pixels);
    });
}

// The descriptor is const but its pixels are not: process gets a Mat over the caller's buffer,
// which is the only way back for the result.
corval_result corval_clamp(corval_bounds bounds, const corval_image* image) {
    return guarded("process", CORVAL_ENCODE_ERROR, [&]() -> corval_result {
        std::optional<cv::Mat> pixels = imageOf(image);
        if (!pixels)
            return refuse("process", kInvalidImage, CORVAL_ENCODE_ERROR);
        CorvalPreprocessor::Params params;
        // The values are positional: minimum before maximum, for red, green, blue and then gray.
        // Another order would compile just as well.
        params.minMaxPixel = {bounds.min_red,  bounds.max_red,  bounds.min_green, bounds.max_green,
                              bounds.min_blue, bounds.max_blue, bounds.min_gray,  bounds.max_gray};
        CorvalPreprocessor(params).process(*pixels);
        return CORVAL_OK;
    });
}

// One function serves containers, loaded files and images, since the registry is keyed by the
// pointer the caller holds; for an image that is the descriptor's data.
void corval_free(void* data) { releaseOwner(data); }

const char* corval_result_text(corval_result code) {
    return toString(static_cast<CorvalCodecs::ErrorCode>(code));
}

const char* corval_version(void) { return CORVAL_LIBRARY_VERSION; }
