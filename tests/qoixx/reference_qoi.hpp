// The format's reference implementation, wrapped for use as a test oracle.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace reference_qoi {

struct image {
  std::vector<std::uint8_t> pixels;
  unsigned width;
  unsigned height;
  unsigned channels;  // as the stream's header says
  unsigned colorspace;
};

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                                 unsigned channels);

// nullopt where the reference refuses the stream.
std::optional<image> decode(const std::vector<std::uint8_t>& stream, unsigned channels);

}  // namespace reference_qoi
