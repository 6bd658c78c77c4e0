// Deterministic test images: each is a function of its size and a seed, built
// to lean on particular chunk types.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qoixx_test {

struct image {
  std::vector<std::uint8_t> pixels;
  unsigned width;
  unsigned height;
  unsigned channels;
};

enum class pattern {
  noise,          // RGB/RGBA chunks
  gradient,       // DIFF and LUMA
  smooth_noise,   // small random steps: DIFF/LUMA mix, like photographs
  flat,           // one long run
  flat_black,     // runs from the very first pixel (equal to the start pixel)
  blocks,         // screenshot-like: rectangles of a few colours plus text-like dots
  palette,        // random picks from 8 colours: INDEX heavy
  alpha_steps,    // alpha changes now and then: RGBA chunks, also in 3-channel input
};

inline std::string pattern_name(pattern p) {
  switch (p) {
    case pattern::noise: return "noise";
    case pattern::gradient: return "gradient";
    case pattern::smooth_noise: return "smooth_noise";
    case pattern::flat: return "flat";
    case pattern::flat_black: return "flat_black";
    case pattern::blocks: return "blocks";
    case pattern::palette: return "palette";
    case pattern::alpha_steps: return "alpha_steps";
  }
  return "?";
}

inline image make_image(pattern p, unsigned width, unsigned height, unsigned channels, std::uint32_t seed = 1) {
  std::mt19937 rng(seed);
  auto byte = [&rng] { return static_cast<std::uint8_t>(rng() >> 24); };
  image img{std::vector<std::uint8_t>(std::size_t{width} * height * channels), width, height, channels};
  std::uint8_t palette[8][4];
  for (auto& c : palette) {
    for (auto& v : c) v = byte();
  }
  std::uint8_t walk[4] = {128, 128, 128, 255};
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      std::uint8_t px[4] = {0, 0, 0, 255};
      switch (p) {
        case pattern::noise:
          for (auto& v : px) v = byte();
          break;
        case pattern::gradient:
          px[0] = static_cast<std::uint8_t>(x * 3);
          px[1] = static_cast<std::uint8_t>(y * 5);
          px[2] = static_cast<std::uint8_t>(x + y);
          px[3] = static_cast<std::uint8_t>(255 - (x / 16));
          break;
        case pattern::smooth_noise:
          for (int c = 0; c < 3; ++c) {
            const unsigned r = rng();
            walk[c] = static_cast<std::uint8_t>(walk[c] + static_cast<int>(r % ((r >> 28) > 12 ? 61u : 5u)) -
                                                ((r >> 28) > 12 ? 30 : 2));
          }
          std::copy(walk, walk + 4, px);
          break;
        case pattern::flat:
          px[0] = 10, px[1] = 200, px[2] = 30, px[3] = 255;
          break;
        case pattern::flat_black:
          break;
        case pattern::blocks: {
          const auto& c = palette[((x / 37) + (y / 23) * 3) % 5];
          std::copy(c, c + 4, px);
          px[3] = 255;
          if ((y % 23) > 8 && (y % 23) < 16 && (x % 37) < 30 && (rng() & 3) == 0) {
            const auto& t = palette[5 + rng() % 3];
            std::copy(t, t + 3, px);
          }
          break;
        }
        case pattern::palette: {
          const auto& c = palette[rng() % 8];
          std::copy(c, c + 4, px);
          break;
        }
        case pattern::alpha_steps:
          for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(x * (c + 1) + y);
          px[3] = (rng() % 5) == 0 ? byte() : 255;
          break;
      }
      std::copy(px, px + channels, img.pixels.begin() + (std::size_t{y} * width + x) * channels);
    }
  }
  return img;
}

}  // namespace qoixx_test
