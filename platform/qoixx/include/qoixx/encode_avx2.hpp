// The AVX2 encoder. Eight pixels at a time it finds which ones repeat their
// predecessor and, for the others, computes the colour hash and the DIFF,
// LUMA, RGB or RGBA chunk they would need. Only what is truly sequential
// stays scalar: the index table, the run counter and the output position.
// It emits exactly the bytes of the scalar encoder.
#pragma once

#include "qoixx/encode_scalar.hpp"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define QOIXX_HAVE_AVX2_PATH 1
#include <immintrin.h>

// Per-function target so the library builds for baseline x86-64 and uses
// AVX2 only after the run-time check.
#define QOIXX_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace qoixx::detail::avx2 {

// What the scalar tail needs for each pixel of a block.
struct block {
  alignas(32) std::uint32_t px[8];
  alignas(32) std::uint32_t hash[8];
  alignas(32) std::uint32_t code[8];  // first four chunk bytes if the index misses
  alignas(32) std::uint32_t len[8];   // chunk length if the index misses
};

template <unsigned Channels>
QOIXX_AVX2 inline __m256i load8(const unsigned char* p) {
  if constexpr (Channels == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  } else {
    // Two overlapping 16-byte loads cover the 24 bytes exactly, so nothing
    // past the block is read; each half then spreads four pixels to words.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_or_si256(_mm256_shuffle_epi8(both, spread), _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
  }
}

// Each pixel's predecessor: the block moved up one lane, with the last pixel
// of the previous block in front.
QOIXX_AVX2 inline __m256i predecessors(__m256i cur, __m256i last) {
  const __m256i carry = _mm256_permute2x128_si256(last, cur, 0x21);  // last.high, cur.low
  return _mm256_alignr_epi8(cur, carry, 12);
}

QOIXX_AVX2 inline unsigned equal_lanes(__m256i a, __m256i b) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b))));
}

QOIXX_AVX2 inline __m256i word(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// Sums the bytes of each word weighted by the bytes of `weights`.
QOIXX_AVX2 inline __m256i weighted_byte_sum(__m256i v, std::uint32_t weights) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(v, word(weights)), _mm256_set1_epi16(1));
}

QOIXX_AVX2 inline __m256i is_zero_under(__m256i v, std::uint32_t mask) {
  return _mm256_cmpeq_epi32(_mm256_and_si256(v, word(mask)), _mm256_setzero_si256());
}

QOIXX_AVX2 inline void analyse(__m256i cur, __m256i prev, block& out) {
  const __m256i hash = _mm256_and_si256(weighted_byte_sum(cur, 0x0B070503u), word(63));
  const __m256i d = _mm256_sub_epi8(cur, prev);  // dr dg db da, each mod 256
  const __m256i alpha_same = is_zero_under(d, 0xFF000000u);

  // DIFF: every difference biased by 2 fits in two bits (and alpha is unchanged).
  const __m256i diff = _mm256_add_epi8(d, word(0x00020202u));
  const __m256i diff_ok = is_zero_under(diff, 0xFFFCFCFCu);
  const __m256i diff_code = _mm256_or_si256(weighted_byte_sum(diff, 0x00010410u), word(op_diff));

  // LUMA: dg biased by 32 fits in six bits, dr-dg and db-dg biased by 8 in four.
  const __m256i dg_under_rb = _mm256_shuffle_epi8(
      d, _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1,  //
                          1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1));
  const __m256i luma = _mm256_add_epi8(_mm256_sub_epi8(d, dg_under_rb), word(0x00082008u));
  const __m256i luma_ok = is_zero_under(luma, 0xFFF0C0F0u);
  const __m256i luma_second = _mm256_slli_epi32(weighted_byte_sum(luma, 0x00010010u), 8);
  const __m256i luma_first = _mm256_and_si256(_mm256_srli_epi32(luma, 8), word(0xFF));
  const __m256i luma_code = _mm256_or_si256(_mm256_or_si256(luma_second, luma_first), word(op_luma));

  // RGBA tag 0xFF before the colour; adding the all-ones "alpha same" mask
  // turns it into the RGB tag 0xFE and the length from 5 into 4.
  const __m256i full_code = _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(cur, 8), word(op_rgba)), alpha_same);
  const __m256i full_len = _mm256_add_epi32(word(5), alpha_same);

  __m256i code = _mm256_blendv_epi8(full_code, luma_code, luma_ok);
  __m256i len = _mm256_blendv_epi8(full_len, word(2), luma_ok);
  code = _mm256_blendv_epi8(code, diff_code, diff_ok);
  len = _mm256_blendv_epi8(len, word(1), diff_ok);

  _mm256_store_si256(reinterpret_cast<__m256i*>(out.px), cur);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.hash), hash);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.code), code);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.len), len);
}

// INDEX if the table holds the pixel, else the precomputed chunk; both are
// stored as one word and the position advances by the chosen length. The
// table entry is written either way (on a hit it is unchanged).
QOIXX_AVX2 inline unsigned char* emit_lane(pixel* index, const block& b, unsigned lane, unsigned char* o) {
  const pixel px = b.px[lane];
  const unsigned h = b.hash[lane];
  const bool hit = index[h] == px;
  index[h] = px;
  const std::uint64_t chunk = b.code[lane] | (std::uint64_t{px >> 24} << 32);  // alpha is the 5th byte of RGBA
  store_u64le(o, hit ? std::uint64_t{op_index | h} : chunk);
  return o + (hit ? 1 : b.len[lane]);
}

// Adds repeated pixels to the run, emitting a full run when it reaches the
// longest a chunk can hold (`added` is at most 8, so one check suffices).
QOIXX_AVX2 inline unsigned char* extend_run(unsigned& run, unsigned added, unsigned char* o) {
  run += added;
  if (run >= max_run) {
    o = put_run(o, max_run);
    run -= max_run;
  }
  return o;
}

// Ends a pending run, if any, without a branch.
QOIXX_AVX2 inline unsigned char* close_run(unsigned& run, unsigned char* o) {
  *o = static_cast<unsigned char>(op_run | (run - 1));
  o += run != 0;
  run = 0;
  return o;
}

template <unsigned Channels, class Writer>
QOIXX_AVX2 unsigned char* encode(encoder_state& s, const unsigned char* pixels, std::size_t count,
                                 unsigned char* o, Writer& w) {
  pixel* const index = s.index.data();
  unsigned run = s.run;
  __m256i last = _mm256_set1_epi32(static_cast<int>(s.prev));
  block b;
  std::size_t i = 0;
  for (; count - i >= 8; i += 8) {
    o = w.flush_if_full(o);
    const __m256i cur = load8<Channels>(pixels + i * Channels);
    const __m256i prev = predecessors(cur, last);
    last = cur;
    const unsigned repeats = equal_lanes(cur, prev);
    if (repeats == 0xFF) {
      o = extend_run(run, 8, o);
      continue;
    }
    analyse(cur, prev, b);
    unsigned next = 0;
    for (unsigned fresh = ~repeats & 0xFF; fresh; fresh &= fresh - 1) {
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(fresh));
      o = extend_run(run, lane - next, o);
      o = close_run(run, o);
      o = emit_lane(index, b, lane, o);
      next = lane + 1;
    }
    o = extend_run(run, 8 - next, o);
  }
  s.run = run;
  s.prev = static_cast<pixel>(_mm256_extract_epi32(last, 7));
  return encode_scalar<Channels>(s, pixels + i * Channels, count - i, o, w);
}

}  // namespace qoixx::detail::avx2

#endif
