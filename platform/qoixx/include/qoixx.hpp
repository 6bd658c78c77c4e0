// qoixx: a header-only encoder and decoder for QOI images.
//
// QOI is a lossless image format built for speed. A stream is a 14-byte
// header ("qoif", width and height as big-endian 32-bit numbers, the channel
// count 3 or 4, and a colorspace byte that is informative only), a sequence
// of chunks, and an end marker of seven 0x00 bytes and one 0x01.
//
// Pixels are coded in row order, each relative to the one before it (the
// first relative to opaque black). Both sides keep a 64-entry table of
// recently seen colours, indexed by (r*3 + g*5 + b*7 + a*11) mod 64 and
// starting all zero. The chunks, by their first byte:
//   00iiiiii           INDEX  the colour in table slot i
//   01rrggbb           DIFF   each of r, g, b changes by -2..1 (stored +2)
//   10gggggg rrrrbbbb  LUMA   g changes by -32..31 (stored +32); r and b
//                             change by that plus -8..7 (stored +8)
//   11llllll           RUN    the previous pixel 1..62 times (stored -1)
//   0xFE r g b         RGB    alpha unchanged
//   0xFF r g b a       RGBA
// Channel differences wrap around mod 256. Every decoded pixel is put into
// the table. A 3-channel stream still tracks alpha: it starts at 255 and
// only an RGBA chunk can change it.
//
// Decoding choices of this kit, beyond what the format demands:
//  - The last 8 bytes of a stream are the end marker's place and never hold
//    chunk data; their values are not checked. A stream whose pixels are all
//    present before them decodes even if the marker is damaged, and one that
//    runs out of chunks there is refused as insufficient input data.
//  - A colorspace byte other than 0 or 1 is refused as an invalid header: it
//    has no meaning, the desc type cannot carry it, and established decoders
//    refuse it too. Encoding refuses such a desc for the same reason.
//  - A run reaching past the last pixel is cut at the image's end, and bytes
//    after the last needed chunk are ignored.
//
// Every call is independent (no shared mutable state), so threads may encode
// and decode at the same time; the only global is the CPU feature check,
// made once.
//
// With QOIXX_TWO_OPERATIONS defined, qoi declares only encode from one buffer
// and decode of a container: what a user that must work with any QOI coder
// may call (README.md says what CorvalCodecs asks of qoixx, and why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "qoixx/common.hpp"
#include "qoixx/decode.hpp"
#include "qoixx/encode_avx2.hpp"
#include "qoixx/encode_scalar.hpp"

namespace qoixx {

struct qoi {
  enum class colorspace : std::uint8_t { srgb = 0, linear = 1 };
  struct desc {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t channels;
    enum colorspace colorspace;
  };

  // Encodes width*height pixels of `channels` bytes each (RGB or RGBA, row
  // order). Container is a byte vector; its capacity is reserved for the
  // worst case (every pixel a full RGB or RGBA chunk) once, and its size is
  // the stream's length.
  template <class Container, class T>
  static Container encode(const T* pixels, std::size_t size, const desc& d);

  // Decodes a stream into pixels of `channels` bytes (0: as the stream says).
  template <class Container, class Input>
    requires requires(const Input& in) {
      std::data(in);
      std::size(in);
    }
  static std::pair<Container, desc> decode(const Input& stream, std::uint8_t channels = 0);

#ifndef QOIXX_TWO_OPERATIONS
  // The same stream from pixels that lie in two buffers: the first `size`
  // bytes (whole pixels) in `pixels`, the rest in `rest`. A caller that has
  // to pad the image's end hands over only the padded end in a buffer of its
  // own instead of copying the whole image.
  template <class Container, class T>
  static Container encode(const T* pixels, std::size_t size, const T* rest, std::size_t rest_size, const desc& d);

  template <class Container, class T>
  static std::pair<Container, desc> decode(const T* stream, std::size_t size, std::uint8_t channels = 0);

  // Decodes a stream straight into a caller's buffer of out_size bytes: the
  // first out_size bytes of the pixels (of `channels` bytes each, 0: as the
  // stream says) go there, and the pixels after them are decoded, so the
  // whole stream is checked, but not stored. A buffer larger than the image
  // is refused before a byte is written; a stream that turns out damaged
  // leaves the buffer partly written.
  template <class T>
  static desc decode_to(const T* stream, std::size_t size, unsigned char* out, std::size_t out_size,
                        std::uint8_t channels = 0);
#endif
};

namespace detail {

enum class encoder_path { scalar, avx2 };

inline bool cpu_has_avx2() {
#ifdef QOIXX_HAVE_AVX2_PATH
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  }();
  return has;
#else
  return false;
#endif
}

inline encoder_path fastest_encoder_path() { return cpu_has_avx2() ? encoder_path::avx2 : encoder_path::scalar; }

[[noreturn]] inline void throw_invalid_encode_argument() {
  throw std::invalid_argument("qoixx::qoi::encode: invalid argument");
}

// The pixels to encode: `count` of them, the first first_count in `first`,
// the others in `rest`.
struct pixel_source {
  const unsigned char* first;
  std::size_t first_count;
  const unsigned char* rest;
  std::size_t count;
};

inline pixel_source check_encode_arguments(const unsigned char* pixels, std::size_t size, const unsigned char* rest,
                                           std::size_t rest_size, const qoi::desc& d) {
  const bool dimensions_ok = d.width != 0 && d.height != 0 && d.height < max_pixels / d.width;
  const bool format_ok = (d.channels == 3 || d.channels == 4) && static_cast<std::uint8_t>(d.colorspace) <= 1;
  if (!dimensions_ok || !format_ok || pixels == nullptr) throw_invalid_encode_argument();
  const std::size_t count = std::size_t{d.width} * d.height;
  const std::size_t first_count = std::min(size / d.channels, count);
  const std::size_t rest_bytes = (count - first_count) * d.channels;
  const bool whole_pixels_first = first_count == count || size % d.channels == 0;
  if (!whole_pixels_first || (rest_bytes != 0 && (rest == nullptr || rest_size < rest_bytes))) {
    throw_invalid_encode_argument();
  }
  return {pixels, first_count, rest, count};
}

inline unsigned char* put_header(unsigned char* o, const qoi::desc& d) {
  std::memcpy(o, "qoif", 4);
  store_u32be(o + 4, d.width);
  store_u32be(o + 8, d.height);
  o[12] = d.channels;
  o[13] = static_cast<unsigned char>(d.colorspace);
  return o + header_size;
}

template <class Writer>
unsigned char* encode_pixels(encoder_path path, unsigned channels, encoder_state& s, const unsigned char* pixels,
                             std::size_t count, unsigned char* o, Writer& w) {
#ifdef QOIXX_HAVE_AVX2_PATH
  if (path == encoder_path::avx2) {
    return channels == 4 ? avx2::encode<4>(s, pixels, count, o, w) : avx2::encode<3>(s, pixels, count, o, w);
  }
#else
  (void)path;
#endif
  return channels == 4 ? encode_scalar<4>(s, pixels, count, o, w) : encode_scalar<3>(s, pixels, count, o, w);
}

inline std::size_t max_encoded_size(std::size_t pixels, unsigned channels) {
  return pixels * (channels + 1u) + header_size + end_marker_size;
}

// Writes the whole stream through w; the avx2 path needs cpu_has_avx2().
template <class Writer>
void write_stream(encoder_path path, const pixel_source& source, const qoi::desc& d, Writer& w) {
  unsigned char* o = put_header(w.begin(), d);
  encoder_state s;
  o = encode_pixels(path, d.channels, s, source.first, source.first_count, o, w);
  if (source.first_count < source.count) {
    o = w.flush_if_full(o);
    o = encode_pixels(path, d.channels, s, source.rest, source.count - source.first_count, o, w);
  }
  o = w.flush_if_full(o);
  if (s.run) o = put_run(o, s.run);
  std::memcpy(o, end_marker.data(), end_marker_size);
  w.flush(o + end_marker_size);
}

inline constexpr std::size_t encode_stage = 8192;
inline constexpr std::size_t encode_slack = 128;

template <class Container>
Container encode_source(encoder_path path, const pixel_source& source, const qoi::desc& d) {
  Container out;
  out.reserve(max_encoded_size(source.count, d.channels));
  advise_huge_pages(out.data(), out.capacity());
  staged_writer<container_output<Container>, encode_stage, encode_slack> w(container_output<Container>{out});
  write_stream(path, source, d, w);
  return out;
}

template <class Container, class T>
Container encode_with(encoder_path path, const T* pixels, std::size_t size, const qoi::desc& d) {
  return encode_source<Container>(path, check_encode_arguments(as_bytes(pixels), size, nullptr, 0, d), d);
}

[[noreturn]] inline void throw_invalid_header() { throw std::runtime_error("qoixx::qoi::decode: invalid header"); }

inline qoi::desc read_header(const unsigned char* s) {
  const qoi::desc d{load_u32be(s + 4), load_u32be(s + 8), s[12], static_cast<enum qoi::colorspace>(s[13])};
  const bool dimensions_ok = d.width != 0 && d.height != 0 && std::uint64_t{d.width} * d.height < max_pixels;
  const bool format_ok = (d.channels == 3 || d.channels == 4) && s[13] <= 1;
  if (std::memcmp(s, "qoif", 4) != 0 || !dimensions_ok || !format_ok) throw_invalid_header();
  return d;
}

// A stream's header and where its chunks lie, checked before any output is
// allocated or written.
struct parsed_stream {
  qoi::desc desc;
  unsigned out_channels;
  std::size_t pixel_count;
  const unsigned char* chunks;
  const unsigned char* end;  // the end marker's place

  std::size_t pixel_bytes() const { return pixel_count * out_channels; }
};

template <class T>
parsed_stream parse_stream(const T* stream_in, std::size_t size, std::uint8_t channels) {
  const unsigned char* stream = as_bytes(stream_in);
  if (stream == nullptr || size < header_size + end_marker_size || (channels != 0 && channels != 3 && channels != 4)) {
    throw std::invalid_argument("qoixx::qoi::decode: invalid argument");
  }
  const qoi::desc d = read_header(stream);
  const std::size_t count = std::size_t{d.width} * d.height;
  // One chunk byte yields at most a 62-pixel run, so a stream too short for
  // the claimed size is refused before the output is allocated.
  if ((count + max_run - 1) / max_run > size - header_size - end_marker_size) throw_insufficient_input();
  return {d, channels ? channels : d.channels, count, stream + header_size, stream + size - end_marker_size};
}

template <class Sink>
void decode_parsed(Sink&& make_sink, const parsed_stream& s) {
  if (s.out_channels == 4) {
    auto sink = make_sink.template operator()<4>();
    decode_batches<4>(sink, s.chunks, s.end, s.pixel_count);
  } else {
    auto sink = make_sink.template operator()<3>();
    decode_batches<3>(sink, s.chunks, s.end, s.pixel_count);
  }
}

template <class Container, class T>
std::pair<Container, qoi::desc> decode_stream(const T* stream, std::size_t size, std::uint8_t channels) {
  const parsed_stream parsed = parse_stream(stream, size, channels);
  Container out;
  out.reserve(parsed.pixel_bytes());
  advise_huge_pages(out.data(), out.capacity());
  decode_parsed([&]<unsigned C>() { return container_sink<C, Container>(out); }, parsed);
  return {std::move(out), parsed.desc};
}

template <class T>
qoi::desc decode_stream_to(const T* stream, std::size_t size, unsigned char* out, std::size_t out_size,
                           std::uint8_t channels) {
  const parsed_stream parsed = parse_stream(stream, size, channels);
  if (out_size > parsed.pixel_bytes() || (out == nullptr && out_size != 0)) {
    throw std::invalid_argument("qoixx::qoi::decode: invalid argument");
  }
  decode_parsed([&]<unsigned C>() { return buffer_sink<C>(out, out_size); }, parsed);
  return parsed.desc;
}

}  // namespace detail

template <class Container, class T>
Container qoi::encode(const T* pixels, std::size_t size, const desc& d) {
  return detail::encode_with<Container>(detail::fastest_encoder_path(), pixels, size, d);
}

template <class Container, class Input>
  requires requires(const Input& in) {
    std::data(in);
    std::size(in);
  }
std::pair<Container, qoi::desc> qoi::decode(const Input& stream, std::uint8_t channels) {
  return detail::decode_stream<Container>(std::data(stream), std::size(stream), channels);
}

#ifndef QOIXX_TWO_OPERATIONS
template <class Container, class T>
Container qoi::encode(const T* pixels, std::size_t size, const T* rest, std::size_t rest_size, const desc& d) {
  const detail::pixel_source source =
      detail::check_encode_arguments(detail::as_bytes(pixels), size, detail::as_bytes(rest), rest_size, d);
  return detail::encode_source<Container>(detail::fastest_encoder_path(), source, d);
}

template <class Container, class T>
std::pair<Container, qoi::desc> qoi::decode(const T* stream, std::size_t size, std::uint8_t channels) {
  return detail::decode_stream<Container>(stream, size, channels);
}

template <class T>
qoi::desc qoi::decode_to(const T* stream, std::size_t size, unsigned char* out, std::size_t out_size,
                         std::uint8_t channels) {
  return detail::decode_stream_to(stream, size, out, out_size, channels);
}
#endif

}  // namespace qoixx
