// Building blocks shared by the encoder and the decoder: the packed pixel,
// the colour hash, byte-order helpers and the staged writer that moves
// output into the caller's container in large pieces.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace qoixx::detail {

// A pixel lives in one 32-bit word with red in the lowest byte and alpha in
// the highest, so on little-endian machines it is a plain 4-byte load.
using pixel = std::uint32_t;

inline constexpr pixel start_pixel = 0xFF000000u;  // opaque black
inline constexpr std::size_t header_size = 14;
inline constexpr std::size_t end_marker_size = 8;
inline constexpr std::uint64_t max_pixels = 400'000'000;
inline constexpr int max_run = 62;

inline constexpr std::uint8_t op_index = 0x00;
inline constexpr std::uint8_t op_diff = 0x40;
inline constexpr std::uint8_t op_luma = 0x80;
inline constexpr std::uint8_t op_run = 0xC0;
inline constexpr std::uint8_t op_rgb = 0xFE;
inline constexpr std::uint8_t op_rgba = 0xFF;

inline constexpr std::array<unsigned char, end_marker_size> end_marker{0, 0, 0, 0, 0, 0, 0, 1};

constexpr pixel make_pixel(unsigned r, unsigned g, unsigned b, unsigned a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// (r*3 + g*5 + b*7 + a*11) mod 64 with one multiply: the channels are spread
// into 16-bit fields so that each weighted term lands on bit 56 and the lower
// cross terms stay too small to carry into it.
constexpr unsigned color_hash(pixel px) {
  const std::uint64_t v = px;
  const std::uint64_t spread = (v & 0x00FF00FFu) | ((v & 0xFF00FF00u) << 24);
  constexpr std::uint64_t weights = (3ull << 56) | (7ull << 40) | (5ull << 24) | (11ull << 8);
  return static_cast<unsigned>((spread * weights) >> 56) & 63u;
}

constexpr unsigned color_hash_plain(unsigned r, unsigned g, unsigned b, unsigned a) {
  return (r * 3 + g * 5 + b * 7 + a * 11) % 64;
}
static_assert(color_hash(make_pixel(255, 255, 255, 255)) == color_hash_plain(255, 255, 255, 255));
static_assert(color_hash(make_pixel(1, 2, 3, 4)) == color_hash_plain(1, 2, 3, 4));
static_assert(color_hash(make_pixel(200, 17, 254, 0)) == color_hash_plain(200, 17, 254, 0));
static_assert(color_hash(start_pixel) == 53);

inline std::uint32_t load_u32le(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  return v;
}

inline void store_u32le(unsigned char* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  std::memcpy(p, &v, sizeof v);
}

inline void store_u64le(unsigned char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    store_u32le(p, static_cast<std::uint32_t>(v));
    store_u32le(p + 4, static_cast<std::uint32_t>(v >> 32));
  } else {
    std::memcpy(p, &v, sizeof v);
  }
}

inline std::uint32_t load_u32be(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void store_u32be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

template <unsigned Channels>
inline pixel load_pixel(const unsigned char* p) {
  if constexpr (Channels == 4) {
    return load_u32le(p);
  } else {
    return make_pixel(p[0], p[1], p[2], 255);
  }
}

// Where a staged writer's pieces go: the end of a growing container.
template <class Container>
struct container_output {
  using value_type = typename Container::value_type;
  Container& out;
  void append(const value_type* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); }
};

// Collects output in a buffer on the stack and appends it to the output in
// large pieces. Resizing a container up front would zero-fill (and fault in)
// the whole worst-case size before we write a byte; appending from a hot
// buffer touches only the bytes the stream really needs. The slack lets hot
// loops check for room once per block and store whole words past the end of
// what they emit.
template <class Output, std::size_t Capacity, std::size_t Slack>
class staged_writer {
  using value_type = typename Output::value_type;
  static_assert(sizeof(value_type) == 1, "qoixx works on byte containers");

 public:
  explicit staged_writer(Output out) : out_(out) {}
  staged_writer(const staged_writer&) = delete;
  staged_writer& operator=(const staged_writer&) = delete;

  unsigned char* begin() { return reinterpret_cast<unsigned char*>(buffer_.data()); }
  // Writing up to Slack bytes from any position at or below limit() is safe.
  unsigned char* limit() { return begin() + Capacity; }

  // Appends everything before `end` to the output; returns the fresh write position.
  unsigned char* flush(unsigned char* end) {
    out_.append(buffer_.data(), static_cast<std::size_t>(end - begin()));
    return begin();
  }

  unsigned char* flush_if_full(unsigned char* pos) { return pos > limit() ? flush(pos) : pos; }

 private:
  Output out_;
  std::array<value_type, Capacity + Slack> buffer_;
};

// Asks the kernel to back the whole 2 MiB pages inside a large, still
// untouched buffer with huge pages: filling it then takes a page fault per
// 2 MiB instead of per 4 KiB (measured 4x faster on a 36 MB buffer). A hint
// only; nothing changes where the kernel does not offer them.
inline void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  if (data == nullptr || size < 2 * huge_page) return;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (first + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (first + size) & ~(huge_page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

template <class T>
const unsigned char* as_bytes(const T* p) {
  static_assert(std::is_void_v<T> || sizeof(T) == 1, "qoixx works on byte buffers");
  return static_cast<const unsigned char*>(static_cast<const void*>(p));
}

}  // namespace qoixx::detail
