// Arbitrary bytes as pixels: both encoder paths give the same stream, the
// reference decoder restores the pixels from it, and it is never longer than
// the reference encoder's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <qoixx.hpp>

#define QOI_IMPLEMENTATION
#include <qoi.h>

namespace {

using Stream = std::vector<unsigned char>;

Stream encodeWith(qoixx::detail::encoder_path path, const std::vector<std::uint8_t>& pixels,
                  const qoixx::qoi::desc& desc) {
    return qoixx::detail::encode_with<Stream>(path, pixels.data(), pixels.size(), desc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t channels = data[0] & 1 ? 4 : 3;
    const std::uint32_t width = 1 + data[1] % 64;
    const std::size_t pixel_count = (size - 2) / channels;
    if (pixel_count < width)
        return 0;
    const auto height = static_cast<std::uint32_t>(pixel_count / width);
    const std::vector<std::uint8_t> pixels(data + 2, data + 2 + std::size_t{width} * height * channels);
    const qoixx::qoi::desc desc{width, height, channels, qoixx::qoi::colorspace::srgb};

    const Stream scalar = encodeWith(qoixx::detail::encoder_path::scalar, pixels, desc);
    if (qoixx::detail::cpu_has_avx2() && encodeWith(qoixx::detail::encoder_path::avx2, pixels, desc) != scalar)
        std::abort();  // the two encoder paths disagree

    qoi_desc reference_desc;
    const std::unique_ptr<void, decltype(&std::free)> restored(
        qoi_decode(scalar.data(), static_cast<int>(scalar.size()), &reference_desc, channels), &std::free);
    if (!restored || std::memcmp(restored.get(), pixels.data(), pixels.size()) != 0)
        std::abort();  // not a stream the reference reads back to the input

    const qoi_desc input_desc{width, height, channels, QOI_SRGB};
    int reference_size = 0;
    const std::unique_ptr<void, decltype(&std::free)> reference(
        qoi_encode(pixels.data(), &input_desc, &reference_size), &std::free);
    if (!reference || scalar.size() > static_cast<std::size_t>(reference_size))
        std::abort();  // longer than the reference's stream
    return 0;
}
