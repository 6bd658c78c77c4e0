// The portable encoder. It is the reference behaviour for the vector path:
// both must emit the same bytes for the same pixels.
#pragma once

#include "qoixx/common.hpp"

namespace qoixx::detail {

struct encoder_state {
  std::array<pixel, 64> index{};
  pixel prev = start_pixel;
  unsigned run = 0;  // kept below max_run: a full run is emitted at once
};

inline unsigned char* put_run(unsigned char* o, unsigned run) {
  *o = static_cast<unsigned char>(op_run | (run - 1));
  return o + 1;
}

// Signed difference of one channel, wrapping mod 256 as the decoder does.
inline int channel_difference(pixel px, pixel prev, unsigned shift) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>((px >> shift) - (prev >> shift)));
}

// Chunk for a pixel that differs from its predecessor and missed the index:
// the smallest of DIFF, LUMA and RGB, or RGBA when alpha changes.
inline unsigned char* put_difference(unsigned char* o, pixel px, pixel prev) {
  if ((px ^ prev) >> 24) {
    o[0] = op_rgba;
    store_u32le(o + 1, px);
    return o + 5;
  }
  const int dr = channel_difference(px, prev, 0);
  const int dg = channel_difference(px, prev, 8);
  const int db = channel_difference(px, prev, 16);
  if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
    *o = static_cast<unsigned char>(op_diff | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2));
    return o + 1;
  }
  const int dr_dg = dr - dg;
  const int db_dg = db - dg;
  if (dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 && db_dg <= 7) {
    o[0] = static_cast<unsigned char>(op_luma | (dg + 32));
    o[1] = static_cast<unsigned char>(((dr_dg + 8) << 4) | (db_dg + 8));
    return o + 2;
  }
  o[0] = op_rgb;
  o[1] = static_cast<unsigned char>(px);
  o[2] = static_cast<unsigned char>(px >> 8);
  o[3] = static_cast<unsigned char>(px >> 16);
  return o + 4;
}

// Writes at most 7 bytes.
inline unsigned char* encode_pixel(encoder_state& s, pixel px, unsigned char* o) {
  if (px == s.prev) {
    if (++s.run == max_run) {
      o = put_run(o, max_run);
      s.run = 0;
    }
    return o;
  }
  if (s.run) {
    o = put_run(o, s.run);
    s.run = 0;
  }
  const unsigned h = color_hash(px);
  if (s.index[h] == px) {
    *o++ = static_cast<unsigned char>(op_index | h);
  } else {
    s.index[h] = px;
    o = put_difference(o, px, s.prev);
  }
  s.prev = px;
  return o;
}

template <unsigned Channels, class Writer>
unsigned char* encode_scalar(encoder_state& s, const unsigned char* pixels, std::size_t count,
                             unsigned char* o, Writer& w) {
  for (std::size_t i = 0; i < count; ++i) {
    o = w.flush_if_full(o);
    o = encode_pixel(s, load_pixel<Channels>(pixels + i * Channels), o);
  }
  return o;
}

}  // namespace qoixx::detail
