// The decoder. Every chunk starts before the last 8 bytes of the stream (the
// end marker's place), so a chunk's longest form (5 bytes) can always be read
// without a further bounds check; the only per-chunk test is whether chunk
// data remains at all.
#pragma once

#include "qoixx/common.hpp"

namespace qoixx::detail {

[[noreturn]] inline void throw_insufficient_input() {
  throw std::runtime_error("qoixx::qoi::decode: insufficient input data");
}

struct decoder_state {
  std::array<pixel, 64> index{};
  pixel px = start_pixel;
  std::size_t run = 0;  // pixels of the current run still to be written
};

// The byte-wise addend each DIFF chunk applies, by its low six bits.
inline constexpr std::array<pixel, 64> diff_addends = [] {
  std::array<pixel, 64> t{};
  for (unsigned c = 0; c < 64; ++c) {
    const unsigned dr = ((c >> 4) & 3) - 2u;
    const unsigned dg = ((c >> 2) & 3) - 2u;
    const unsigned db = (c & 3) - 2u;
    t[c] = make_pixel(dr & 0xFF, dg & 0xFF, db & 0xFF, 0);
  }
  return t;
}();

inline pixel luma_addend(unsigned b1, unsigned b2) {
  const unsigned dg = b1 - (op_luma + 32u);
  const unsigned dr = dg - 8u + (b2 >> 4);
  const unsigned db = dg - 8u + (b2 & 15u);
  return make_pixel(dr & 0xFF, dg & 0xFF, db & 0xFF, 0);
}

// Writes `count` copies of px with 16-byte stores; may write up to 15 bytes
// past the last pixel.
template <unsigned Channels>
unsigned char* fill_run(unsigned char* o, pixel px, std::size_t count) {
  std::uint64_t lo;
  std::uint64_t hi;
  if constexpr (Channels == 4) {
    lo = hi = px | (std::uint64_t{px} << 32);
  } else {
    const std::uint64_t rgb = px & 0xFFFFFFu;
    lo = rgb | (rgb << 24) | (rgb << 48);  // r g b r g b r g
    hi = (lo >> 16) | (lo << 32);          // b r g b r g b r
  }
  constexpr std::size_t step = (16 / Channels) * Channels;  // whole pixels per store
  unsigned char* const stop = o + count * Channels;
  for (unsigned char* w = o; w < stop; w += step) {
    store_u64le(w, lo);
    store_u64le(w + 8, hi);
  }
  return stop;
}

// Decodes `count` pixels into o (which must have count*OutChannels + 16
// writable bytes); returns the position after the last chunk read.
template <unsigned OutChannels>
const unsigned char* decode_pixels(decoder_state& s, const unsigned char* p, const unsigned char* end,
                                   unsigned char* o, std::size_t count) {
  auto& index = s.index;
  pixel px = s.px;
  if (s.run) {
    const std::size_t n = std::min(s.run, count);
    o = fill_run<OutChannels>(o, px, n);
    s.run -= n;
    count -= n;
  }
  while (count) {
    if (p >= end) throw_insufficient_input();
    const unsigned b = *p++;
    if (b < op_luma) {
      px = b < op_diff ? index[b] : add_bytes(px, diff_addends[b - op_diff]);
    } else if (b < op_run) {
      px = add_bytes(px, luma_addend(b, *p++));
    } else if (b < op_rgb) {
      // A run repeats px, which the index already holds, except at the very
      // start where px is the implicit opaque black: storing it keeps us in
      // step with decoders that update the index after every chunk.
      index[color_hash(px)] = px;
      const std::size_t run = (b & 63u) + 1;
      const std::size_t n = std::min(run, count);
      o = fill_run<OutChannels>(o, px, n);
      s.run = run - n;
      count -= n;
      continue;
    } else if (b == op_rgb) {
      px = (px & 0xFF000000u) | (load_u32le(p) & 0xFFFFFFu);
      p += 3;
    } else {
      px = load_u32le(p);
      p += 4;
    }
    index[color_hash(px)] = px;
    store_u32le(o, px);
    o += OutChannels;
    --count;
  }
  s.px = px;
  return p;
}

// Decodes all pixels of a stream whose chunks start at `chunks` and must end
// by `end` (the start of the end marker's place) and appends them to out.
template <unsigned OutChannels, class Container>
void decode_into(Container& out, const unsigned char* chunks, const unsigned char* end, std::size_t pixel_count) {
  constexpr std::size_t batch = 2048;
  staged_writer<Container, batch * OutChannels, 32> w(out);
  decoder_state s;
  const unsigned char* p = chunks;
  for (std::size_t done = 0; done < pixel_count;) {
    const std::size_t n = std::min(batch, pixel_count - done);
    p = decode_pixels<OutChannels>(s, p, end, w.begin(), n);
    w.flush(w.begin() + n * OutChannels);
    done += n;
  }
  // The last chunk may have reached into the end marker's place.
  if (p > end) throw_insufficient_input();
}

}  // namespace qoixx::detail
