// Helpers shared by the qoixx tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <qoixx.hpp>
#include <vector>

namespace qoixx_test {

using bytes = std::vector<std::uint8_t>;

inline std::vector<qoixx::detail::encoder_path> available_encoder_paths() {
  std::vector<qoixx::detail::encoder_path> paths{qoixx::detail::encoder_path::scalar};
  if (qoixx::detail::cpu_has_avx2()) paths.push_back(qoixx::detail::encoder_path::avx2);
  return paths;
}

inline const char* path_name(qoixx::detail::encoder_path p) {
  return p == qoixx::detail::encoder_path::avx2 ? "avx2" : "scalar";
}

// A stream with the given header fields and chunk bytes, closed by `tail`
// (the end marker unless a test wants it damaged or gone).
inline bytes make_stream(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                         const bytes& chunks, const bytes& tail = {0, 0, 0, 0, 0, 0, 0, 1},
                         std::uint8_t colorspace = 0) {
  bytes s{'q', 'o', 'i', 'f'};
  for (const std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  s.push_back(channels);
  s.push_back(colorspace);
  s.insert(s.end(), chunks.begin(), chunks.end());
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

// Counts the allocations made through it on this thread, so a test can see
// that the kit allocates its output once and at the right size.
struct allocation_log {
  std::size_t count = 0;
  std::size_t last_size = 0;
};
inline thread_local allocation_log allocations;

template <class T>
struct counting_allocator {
  using value_type = T;
  counting_allocator() = default;
  template <class U>
  counting_allocator(const counting_allocator<U>&) {}
  T* allocate(std::size_t n) {
    ++allocations.count;
    allocations.last_size = n;
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }
  friend bool operator==(const counting_allocator&, const counting_allocator&) { return true; }
};

using counted_bytes = std::vector<char, counting_allocator<char>>;

// Expects f() to throw exactly E with exactly this message.
template <class E, class F>
void expect_refusal(F&& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "expected a refusal: " << message;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

inline constexpr const char* decode_invalid_argument = "qoixx::qoi::decode: invalid argument";
inline constexpr const char* decode_invalid_header = "qoixx::qoi::decode: invalid header";
inline constexpr const char* decode_insufficient = "qoixx::qoi::decode: insufficient input data";
inline constexpr const char* encode_invalid_argument = "qoixx::qoi::encode: invalid argument";

}  // namespace qoixx_test
