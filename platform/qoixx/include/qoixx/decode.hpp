// The decoder. Every chunk starts before the last 8 bytes of the stream (the
// end marker's place), so a chunk's longest form (5 bytes) can always be read
// without a further bounds check; the only per-chunk test is whether chunk
// data remains at all, and even that is skipped while the data left could
// hold the remaining pixels in their longest form.
#pragma once

#include "qoixx/common.hpp"

namespace qoixx::detail {

[[noreturn]] inline void throw_insufficient_input() {
  throw std::runtime_error("qoixx::qoi::decode: insufficient input data");
}

// The decoder holds the current pixel "spread": each channel in its own
// 16-bit lane (r, b, g, a from the bottom, as color_hash spreads them). A
// chunk's change is then one plain addition followed by one mask, since a
// lane's carry stops in the free byte above it; the hash is one multiply.
using spread_pixel = std::uint64_t;

inline constexpr spread_pixel lane_mask = 0x00FF00FF00FF00FFull;
inline constexpr spread_pixel alpha_lane = 0x00FF000000000000ull;

constexpr spread_pixel spread(pixel px) {
  return (px & 0x00FF00FFull) | ((std::uint64_t{px} & 0xFF00FF00ull) << 24);
}

constexpr pixel pack(spread_pixel s) {
  return static_cast<pixel>((s & 0x00FF00FFu) | ((s >> 24) & 0xFF00FF00u));
}

constexpr unsigned spread_hash(spread_pixel s) {
  constexpr std::uint64_t weights = (3ull << 56) | (7ull << 40) | (5ull << 24) | (11ull << 8);
  return static_cast<unsigned>((s * weights) >> 56) & 63u;
}

constexpr spread_pixel spread_rgb(unsigned r, unsigned g, unsigned b) { return spread(make_pixel(r & 0xFF, g & 0xFF, b & 0xFF, 0)); }

struct decoder_state {
  std::array<spread_pixel, 64> index{};
  spread_pixel px = spread(start_pixel);
  std::size_t run = 0;  // pixels of the current run still to be written
};

// What a DIFF chunk adds, by its low six bits.
inline constexpr std::array<spread_pixel, 64> diff_addends = [] {
  std::array<spread_pixel, 64> t{};
  for (unsigned c = 0; c < 64; ++c) t[c] = spread_rgb(((c >> 4) & 3) - 2u, ((c >> 2) & 3) - 2u, (c & 3) - 2u);
  return t;
}();

// What a LUMA chunk adds is the sum of a part from each byte: the green
// change (also applied to red and blue, with their bias) from the first...
inline constexpr std::array<spread_pixel, 64> luma_green_addends = [] {
  std::array<spread_pixel, 64> t{};
  for (unsigned c = 0; c < 64; ++c) t[c] = spread_rgb(c - 40u, c - 32u, c - 40u);
  return t;
}();

// ...and the red and blue offsets from the second.
inline constexpr std::array<spread_pixel, 256> luma_rb_addends = [] {
  std::array<spread_pixel, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = spread_rgb(c >> 4, 0, c & 15);
  return t;
}();

// Writes `count` (at least 1) copies of px with 16-byte stores; may write up
// to 15 bytes past the last pixel.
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
  // Most runs are short enough for one store: that one goes first, untested.
  unsigned char* w = o;
  do {
    store_u64le(w, lo);
    store_u64le(w + 8, hi);
    w += step;
  } while (w < stop);
  return stop;
}

// After a LUMA chunk of bytes b0 and b1.
inline spread_pixel after_luma(spread_pixel px, unsigned b0, unsigned b1) {
  return (px + luma_green_addends[b0 - op_luma] + luma_rb_addends[b1]) & lane_mask;
}

// After an RGB chunk whose colour bytes are at p.
inline spread_pixel after_rgb(spread_pixel px, const unsigned char* p) {
  return (px & alpha_lane) | spread(load_u32le(p) & 0xFFFFFFu);
}

// How an INDEX chunk is told from a DIFF one. In photographs the two mix with
// no pattern a predictor could learn, so computing both and choosing without
// a branch wins (measured 1.1x on them); in flat art nearly all are INDEX and
// the branch, almost always guessed right, is cheaper (a few percent).
enum class index_or_diff { branch, select };

// After an INDEX or DIFF chunk b.
template <index_or_diff How>
spread_pixel after_index_or_diff(const std::array<spread_pixel, 64>& index, spread_pixel px, unsigned b) {
  if constexpr (How == index_or_diff::branch) {
    if (b < op_diff) [[likely]] return index[b];
    return (px + diff_addends[b - op_diff]) & lane_mask;
  } else {
    const spread_pixel from_index = index[b & 63u];
    const spread_pixel from_diff = (px + diff_addends[b & 63u]) & lane_mask;
    const spread_pixel diff_mask = spread_pixel{0} - (b >> 6);  // all ones for DIFF
    return (from_index & ~diff_mask) | (from_diff & diff_mask);
  }
}

// Puts px into the index and the output; returns the next output position.
template <unsigned OutChannels>
unsigned char* put_pixel(std::array<spread_pixel, 64>& index, unsigned char* o, spread_pixel px) {
  index[spread_hash(px)] = px;
  store_u32le(o, pack(px));
  return o + OutChannels;
}

// Decodes `count` pixels into o (which must have count*OutChannels + 16
// writable bytes); returns the position after the last chunk read. Unchecked,
// the caller guarantees 5 bytes of chunk data for each pixel: every chunk
// yields at least one pixel and takes at most 5 bytes, so none starts at end.
template <unsigned OutChannels, bool Checked, index_or_diff How>
const unsigned char* decode_pixels(decoder_state& s, const unsigned char* p, const unsigned char* end,
                                   unsigned char* o, std::size_t count) {
  auto& index = s.index;
  spread_pixel px = s.px;
  if (s.run) {
    const std::size_t n = std::min(s.run, count);
    o = fill_run<OutChannels>(o, pack(px), n);
    s.run -= n;
    count -= n;
  }
  while (count) {
    if (Checked && p >= end) throw_insufficient_input();
    const unsigned b = *p++;
    if (b < op_luma) {
      px = after_index_or_diff<How>(index, px, b);
    } else if (b < op_run) {
      px = after_luma(px, b, *p++);
    } else if (b < op_rgb) {
      // A run repeats px, which the index already holds, except at the very
      // start where px is the implicit opaque black: storing it keeps us in
      // step with decoders that update the index after every chunk.
      index[spread_hash(px)] = px;
      const std::size_t run = (b & 63u) + 1;
      const std::size_t n = std::min(run, count);
      o = fill_run<OutChannels>(o, pack(px), n);
      s.run = run - n;
      count -= n;
      continue;
    } else if (b == op_rgb) {
      px = after_rgb(px, p);
      p += 3;
      // Photographs have long stretches of RGB chunks mixed with LUMA ones;
      // staying in a loop that tests for just these two saves walking all
      // the chunk-type tests for each (measured up to 1.3x on noisy ones).
      // It reads a chunk only where the outer loop would.
      while (count > 1 && (!Checked || p < end)) {
        const unsigned next = *p;
        if (next == op_rgb) {
          o = put_pixel<OutChannels>(index, o, px);
          px = after_rgb(px, p + 1);
          p += 4;
        } else if ((next >> 6) == (op_luma >> 6)) {
          o = put_pixel<OutChannels>(index, o, px);
          px = after_luma(px, next, p[1]);
          p += 2;
        } else {
          break;
        }
        --count;
      }
    } else {
      px = spread(load_u32le(p));
      p += 4;
    }
    o = put_pixel<OutChannels>(index, o, px);
    --count;
  }
  s.px = px;
  return p;
}

// Below this many pixels an unchecked stretch does not pay for its setup.
inline constexpr std::size_t min_unchecked_pixels = 64;

// decode_pixels, without the per-chunk data test wherever the data left is
// sure to suffice; measured a few percent faster on photographs.
template <unsigned OutChannels, index_or_diff How>
const unsigned char* decode_pixels_fast(decoder_state& s, const unsigned char* p, const unsigned char* end,
                                        unsigned char* o, std::size_t count) {
  while (count) {
    // The previous chunk may have reached into the end marker's place.
    const std::size_t left = p < end ? static_cast<std::size_t>(end - p) : 0;
    const std::size_t sure = std::min(count, left / 5);
    if (sure < min_unchecked_pixels) return decode_pixels<OutChannels, true, How>(s, p, end, o, count);
    p = decode_pixels<OutChannels, false, How>(s, p, end, o, sure);
    o += sure * OutChannels;
    count -= sure;
  }
  return p;
}

// How far past its last pixel decode_pixels may write.
inline constexpr std::size_t decode_slack = 32;

// Decodes all pixels of a stream whose chunks start at `chunks` and must end
// by `end` (the start of the end marker's place), batch by batch: for each,
// sink.room(n) gives where n pixels (plus decode_slack bytes) may be written
// and sink.take(o, n) is told they are there.
template <unsigned OutChannels, class Sink>
void decode_batches(Sink& sink, const unsigned char* chunks, const unsigned char* end, std::size_t pixel_count) {
  decoder_state s;
  const unsigned char* p = chunks;
  bool photographic = true;
  for (std::size_t done = 0; done < pixel_count;) {
    const std::size_t n = std::min(Sink::batch, pixel_count - done);
    const unsigned char* const batch_start = p;
    unsigned char* const o = sink.room(n);
    p = photographic ? decode_pixels_fast<OutChannels, index_or_diff::select>(s, p, end, o, n)
                     : decode_pixels_fast<OutChannels, index_or_diff::branch>(s, p, end, o, n);
    // Photographs take well over a byte of chunk data a pixel, flat art
    // (mostly INDEX and RUN chunks) less; the next batch likely resembles
    // this one.
    photographic = static_cast<std::size_t>(p - batch_start) > n;
    sink.take(o, n);
    done += n;
  }
  // The last chunk may have reached into the end marker's place.
  if (p > end) throw_insufficient_input();
}

// Appends each batch to a container through a buffer on the stack.
template <unsigned OutChannels, class Container>
class container_sink {
 public:
  static constexpr std::size_t batch = 2048;
  explicit container_sink(Container& out) : writer_(container_output<Container>{out}) {}
  unsigned char* room(std::size_t) { return writer_.begin(); }
  void take(unsigned char* o, std::size_t n) { writer_.flush(o + n * OutChannels); }

 private:
  staged_writer<container_output<Container>, batch * OutChannels, decode_slack> writer_;
};

// Writes the first `size` bytes of the pixels straight into a caller's
// buffer and drops the rest. Only the batches that end too close to the
// buffer's end for the decoder's overshoot go through a buffer on the stack.
template <unsigned OutChannels>
class buffer_sink {
 public:
  static constexpr std::size_t batch = 2048;
  buffer_sink(unsigned char* out, std::size_t size) : out_(out), size_(size) {}
  unsigned char* room(std::size_t n) {
    const bool fits = size_ >= decode_slack && offset_ + n * OutChannels <= size_ - decode_slack;
    return fits ? out_ + offset_ : spill_.data();
  }
  void take(const unsigned char* o, std::size_t n) {
    if (o == spill_.data() && offset_ < size_) std::memcpy(out_ + offset_, o, std::min(n * OutChannels, size_ - offset_));
    offset_ += n * OutChannels;
  }

 private:
  unsigned char* out_;
  std::size_t size_;
  std::size_t offset_ = 0;
  std::array<unsigned char, batch * OutChannels + decode_slack> spill_;
};

}  // namespace qoixx::detail
