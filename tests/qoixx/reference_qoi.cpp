/*
 * Compiles the single-header QOI codec into this unit and wraps its C calls, copying each malloc'd
 * result into a vector so that callers never own a C buffer.
 */
#include "reference_qoi.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#define QOI_IMPLEMENTATION
#include <qoi.h>

namespace reference_qoi {

namespace {
struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
}  // namespace

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                                 unsigned channels) {
  const qoi_desc d{width, height, static_cast<unsigned char>(channels), QOI_SRGB};
  int length = 0;
  // Only a pointer is passed, so pixels must already hold width * height * channels bytes.
  const std::unique_ptr<void, free_deleter> out(qoi_encode(pixels.data(), &d, &length));
  if (!out) throw std::runtime_error("reference qoi_encode refused the image");
  const auto* bytes = static_cast<const std::uint8_t*>(out.get());
  return {bytes, bytes + length};
}

std::optional<image> decode(const std::vector<std::uint8_t>& stream, unsigned channels) {
  qoi_desc d{};
  const std::unique_ptr<void, free_deleter> out(
      qoi_decode(stream.data(), static_cast<int>(stream.size()), &d, static_cast<int>(channels)));
  if (!out) return std::nullopt;
  // Zero channels means the count in the header, and the copy must match: a 4x2 stream marked 3
  // gives 24 bytes, or 32 when 4 are asked for.
  const unsigned out_channels = channels ? channels : d.channels;
  const auto* bytes = static_cast<const std::uint8_t*>(out.get());
  return image{{bytes, bytes + std::size_t{d.width} * d.height * out_channels}, d.width, d.height, d.channels,
               d.colorspace};
}

}  // namespace reference_qoi
