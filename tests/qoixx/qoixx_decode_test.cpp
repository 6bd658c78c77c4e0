// The decoder on hand-made streams (compared with the reference decoder),
// random chunk sequences, and damaged or hostile streams.
#include <gtest/gtest.h>

#include <qoixx.hpp>
#include <random>
#include <string>
#include <vector>

#include "reference_qoi.hpp"
#include "test_images.hpp"
#include "test_support.hpp"

namespace qoixx_test {
namespace {

using qoixx::qoi;

struct stream_case {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
  bytes chunks;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }


// Hash slots used below: (10,20,30,255) -> 9, (1,0,0,255) and (65,0,0,255)
// -> 56, (10,20,30,40) -> 12, (1,2,3,40) -> 26, opaque black -> 53,
// (0,0,29,255) -> 0.
const stream_case stream_cases[] = {
    {"every_chunk_type", 8, 1, 4,
     {0xFE, 10, 20, 30, 0xFF, 40, 50, 60, 70, 0x09, 0x71, 0xAA, 0x5C, 0xC2}},
    {"index_collision_keeps_latest", 5, 1, 3, {0xFE, 1, 0, 0, 0xFE, 65, 0, 0, 0x38, 0xFE, 1, 0, 0, 0x38}},
    {"run_of_62", 62, 1, 3, {0xFD}},
    {"run_longer_than_62_split", 100, 1, 4, {0xFE, 9, 8, 7, 0xFD, 0xE4}},
    {"run_crosses_rows", 5, 3, 3, {0xFE, 9, 8, 7, 0xC9, 0x6B, 0xC2}},
    {"run_past_the_end_is_cut", 4, 1, 4, {0xFE, 9, 8, 7, 0xFD}},
    {"rgba_in_3_channel_stream", 6, 1, 3,
     {0xFF, 10, 20, 30, 40, 0x6A, 0xFE, 1, 2, 3, 0x0C, 0xFF, 1, 2, 3, 255, 0x1A}},
    {"leading_run_stores_start_pixel", 4, 1, 4, {0xC1, 0xFE, 5, 5, 5, 0x35}},
    {"unused_slot_is_transparent_black", 4, 1, 4, {0xFE, 0, 0, 29, 0x05, 0x00, 0x6A}},
    {"differences_wrap", 3, 1, 3, {0x4B, 0x80, 0x00, 0xBF, 0xFF}},
    {"bytes_after_last_pixel_ignored", 2, 1, 3, {0xFE, 1, 2, 3, 0xC0, 0xFE, 1, 2, 3, 0x00}},
};

class DecodeStream : public testing::TestWithParam<stream_case> {};

TEST_P(DecodeStream, MatchesReferenceForEveryChannelCount) {
  const stream_case& c = GetParam();
  const bytes stream = make_stream(c.width, c.height, c.channels, c.chunks);
  for (const std::uint8_t channels : {0, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "decoding to " << int{channels} << " channels");
    const auto expected = reference_qoi::decode(stream, channels);
    ASSERT_TRUE(expected.has_value());
    const auto [pixels, d] = qoi::decode<bytes>(stream, channels);
    EXPECT_EQ(pixels, expected->pixels);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.channels, c.channels);
  }
}

INSTANTIATE_TEST_SUITE_P(HandMade, DecodeStream, testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// For every requested channel count, our pixels are the reference's; the
// stream must be one the reference accepts.
void expect_decodes_like_reference(const bytes& stream) {
  for (const std::uint8_t out_channels : {0, 3, 4}) {
    const auto expected = reference_qoi::decode(stream, out_channels);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(qoi::decode<bytes>(stream, out_channels).first, expected->pixels);
  }
}

// Random bytes make every chunk type in random order; 5 bytes per pixel is
// always enough data, so both decoders must finish and agree.
TEST(DecodeRandomized, RandomChunkSequencesMatchReference) {
  std::mt19937 rng(77);
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t width = 1 + rng() % 30;
    const std::uint32_t height = 1 + rng() % 30;
    const auto channels = static_cast<std::uint8_t>(3 + rng() % 2);
    bytes chunks(std::size_t{width} * height * 5);
    for (auto& b : chunks) b = static_cast<std::uint8_t>(rng() >> 24);
    const bytes stream = make_stream(width, height, channels, chunks);
    SCOPED_TRACE(testing::Message() << "#" << i);
    expect_decodes_like_reference(stream);
  }
}

// Photographs give stretches of RGB and LUMA chunks, which the decoder takes
// in a loop of their own. Here such stretches end at every kind of chunk, at
// the last pixel and past it, on the checked path (small images) and off it;
// the odd random byte may take the next chunk's bytes as its data.
TEST(DecodeRandomized, LumaAndRgbStretchesMatchReference) {
  std::mt19937 rng(91);
  const auto random_byte = [&] { return static_cast<std::uint8_t>(rng() >> 24); };
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t width = 1 + rng() % 40;
    const std::uint32_t height = 1 + rng() % 40;
    const auto channels = static_cast<std::uint8_t>(3 + rng() % 2);
    bytes chunks;
    // 5 bytes per pixel is always enough data: both decoders must finish.
    while (chunks.size() < std::size_t{width} * height * 5) {
      const unsigned kind = rng() % 10;
      if (kind < 5) {
        chunks.insert(chunks.end(), {qoixx::detail::op_rgb, random_byte(), random_byte(), random_byte()});
      } else if (kind < 9) {
        chunks.insert(chunks.end(), {static_cast<std::uint8_t>(qoixx::detail::op_luma | (rng() & 63)), random_byte()});
      } else {
        chunks.push_back(random_byte());
      }
    }
    const bytes stream = make_stream(width, height, channels, chunks);
    SCOPED_TRACE(testing::Message() << "#" << i);
    expect_decodes_like_reference(stream);
  }
}

// A chunk made by the generator below and how many pixels it stands for.
struct made_chunk {
  bytes data;
  std::size_t pixels;
};

// One-byte chunks as flat art has them: mostly INDEX and RUN, now and then a
// DIFF. INDEX slots are random, so some are still unused (transparent black).
made_chunk flat_art_chunk(std::mt19937& rng) {
  const unsigned kind = rng() % 20;
  if (kind < 12) return {{static_cast<std::uint8_t>(rng() & 63)}, 1};
  if (kind < 19) {
    const unsigned run = rng() % 8 == 0 ? rng() % 62 : rng() % 8;
    return {{static_cast<std::uint8_t>(qoixx::detail::op_run | run)}, run + 1};
  }
  return {{static_cast<std::uint8_t>(qoixx::detail::op_diff | (rng() & 63))}, 1};
}

// Chunks as photographs have them: DIFF and INDEX mixed, LUMA, some RGB and
// RGBA, short runs.
made_chunk photographic_chunk(std::mt19937& rng) {
  const auto random_byte = [&] { return static_cast<std::uint8_t>(rng() >> 24); };
  const unsigned kind = rng() % 20;
  if (kind < 6) return {{static_cast<std::uint8_t>(qoixx::detail::op_diff | (rng() & 63))}, 1};
  if (kind < 10) return {{static_cast<std::uint8_t>(rng() & 63)}, 1};
  if (kind < 16) return {{static_cast<std::uint8_t>(qoixx::detail::op_luma | (rng() & 63)), random_byte()}, 1};
  if (kind < 18) return {{qoixx::detail::op_rgb, random_byte(), random_byte(), random_byte()}, 1};
  if (kind < 19) return {{qoixx::detail::op_rgba, random_byte(), random_byte(), random_byte(), random_byte()}, 1};
  const unsigned run = rng() % 4;
  return {{static_cast<std::uint8_t>(qoixx::detail::op_run | run)}, run + 1};
}

// The decoder tells INDEX from DIFF chunks one way after stretches of flat
// art and another after photographic ones, deciding anew every few thousand
// pixels. Here long stretches of both kinds alternate, so either way meets
// every chunk kind, on the checked path and off it, and the stream ends on
// every kind of chunk, at its last pixel or (a run) past it.
TEST(DecodeRandomized, FlatAndPhotographicStretchesMatchReference) {
  std::mt19937 rng(123);
  for (int i = 0; i < 60; ++i) {
    const auto channels = static_cast<std::uint8_t>(3 + rng() % 2);
    bytes chunks;
    std::size_t pixels = 0;
    made_chunk last{};
    for (int stretch = 0, stretches = 1 + static_cast<int>(rng() % 5); stretch < stretches; ++stretch) {
      const bool flat = (stretch + i) % 2 == 0;
      for (const std::size_t stop = pixels + 500 + rng() % 4000; pixels < stop;) {
        last = flat ? flat_art_chunk(rng) : photographic_chunk(rng);
        chunks.insert(chunks.end(), last.data.begin(), last.data.end());
        pixels += last.pixels;
      }
    }
    // Every pixel of the last chunk may be the image's last one.
    const auto width = static_cast<std::uint32_t>(pixels - rng() % last.pixels);
    const bytes stream = make_stream(width, 1, channels, chunks);
    SCOPED_TRACE(testing::Message() << "#" << i);
    expect_decodes_like_reference(stream);
  }
}

TEST(DecodeStream, KeepsColorspace) {
  const bytes stream = make_stream(1, 1, 3, {0xFE, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 1}, 1);
  EXPECT_EQ(qoi::decode<bytes>(stream).second.colorspace, qoi::colorspace::linear);
}

// The end marker's bytes are not checked, as in the reference: a stream with
// all its pixels and a damaged marker decodes to the same pixels.
TEST(DecodeDamaged, DamagedEndMarkerStillDecodes) {
  const bytes stream = make_stream(2, 1, 4, {0xFE, 1, 2, 3, 0xC0}, {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB});
  const auto expected = reference_qoi::decode(stream, 0);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(qoi::decode<bytes>(stream).first, expected->pixels);
}

// Without the marker, the last chunks sit in the marker's place, which is
// never read as chunk data.
TEST(DecodeDamaged, MissingEndMarkerIsInsufficientData) {
  const bytes stream = make_stream(2, 1, 4, {0xFE, 1, 2, 3, 0xC0, 0, 0, 0, 0, 0, 0, 0}, {});
  expect_refusal<std::runtime_error>([&] { qoi::decode<bytes>(stream); }, decode_insufficient);
}

// Both ways of decoding: into a new container and into a buffer of the
// image's size.
void expect_every_truncation_refused(const bytes& stream) {
  bytes out(qoi::decode<bytes>(stream).first.size());
  for (std::size_t length = 0; length < stream.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    // A copy of exactly this length, so a sanitizer sees any read past it.
    const bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    const auto into_buffer = [&] { qoi::decode_to(cut.data(), cut.size(), out.data(), out.size()); };
    if (length < 22) {
      expect_refusal<std::invalid_argument>([&] { qoi::decode<bytes>(cut); }, decode_invalid_argument);
      expect_refusal<std::invalid_argument>(into_buffer, decode_invalid_argument);
    } else {
      expect_refusal<std::runtime_error>([&] { qoi::decode<bytes>(cut); }, decode_insufficient);
      expect_refusal<std::runtime_error>(into_buffer, decode_insufficient);
    }
  }
}

// The small image stays on the decoder's checked path; the noisy ones (nearly
// all 4- and 5-byte chunks) also run the stretches that skip the per-chunk
// data test, and their hand-off to the checked path near the end. Without
// alpha the noise is all RGB chunks and the smooth noise mostly LUMA and RGB
// ones, so the loop for those meets every cut too.
TEST(DecodeDamaged, EveryTruncationIsRefused) {
  struct truncated_image {
    pattern p;
    std::uint32_t side;
    std::uint8_t channels;
  };
  for (const auto& [p, side, channels] : {truncated_image{pattern::alpha_steps, 9, 4},
                                          truncated_image{pattern::noise, 40, 4},
                                          truncated_image{pattern::noise, 40, 3},
                                          truncated_image{pattern::smooth_noise, 40, 3}}) {
    const image img = make_image(p, side, side - 2, channels);
    const auto stream = qoi::encode<bytes>(img.pixels.data(), img.pixels.size(),
                                           {side, side - 2, channels, qoi::colorspace::srgb});
    expect_every_truncation_refused(stream);
  }
}

// Flat art over the first few thousand pixels, then a mix of palette colours
// (INDEX chunks) and small steps (DIFF and LUMA): the mix is decoded first
// the way that suits flat art, then the way that suits photographs, and
// every cut meets each.
TEST(DecodeDamaged, EveryTruncationAfterFlatArtIsRefused) {
  constexpr std::uint32_t width = 64;
  constexpr std::uint32_t flat_rows = 32;
  constexpr std::uint32_t mixed_rows = 48;
  for (const std::uint8_t channels : {3, 4}) {
    SCOPED_TRACE(testing::Message() << int{channels} << " channels");
    image img = make_image(pattern::flat, width, flat_rows, channels);
    const image palette = make_image(pattern::palette, width, mixed_rows, channels);
    const image steps = make_image(pattern::smooth_noise, width, mixed_rows, channels);
    std::mt19937 rng(5);
    for (std::size_t px = 0; px < std::size_t{width} * mixed_rows; ++px) {
      const auto& from = rng() % 2 ? palette.pixels : steps.pixels;
      const auto first = from.begin() + static_cast<std::ptrdiff_t>(px * channels);
      img.pixels.insert(img.pixels.end(), first, first + channels);
    }
    const std::uint32_t height = flat_rows + mixed_rows;
    const auto stream = qoi::encode<bytes>(img.pixels.data(), img.pixels.size(),
                                           {width, height, channels, qoi::colorspace::srgb});
    EXPECT_EQ(qoi::decode<bytes>(stream).first, img.pixels);
    expect_every_truncation_refused(stream);
  }
}

TEST(DecodeDamaged, ChunkReachingIntoEndMarkerIsRefused) {
  // The RGBA chunk starts before the marker's place but its bytes run into it.
  const bytes stream = make_stream(1, 1, 4, {0xFF, 1, 2}, {3, 4, 0, 0, 0, 0, 0, 1});
  expect_refusal<std::runtime_error>([&] { qoi::decode<bytes>(stream); }, decode_insufficient);
}

struct header_case {
  const char* name;
  bytes stream;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }


const header_case bad_headers[] = {
    {"wrong_magic", [] {
       bytes s = make_stream(1, 1, 4, {0xFE, 1, 2, 3});
       s[3] = 'g';
       return s;
     }()},
    {"zero_width", make_stream(0, 5, 4, {0xFE, 1, 2, 3})},
    {"zero_height", make_stream(5, 0, 4, {0xFE, 1, 2, 3})},
    {"two_channels", make_stream(1, 1, 2, {0xFE, 1, 2, 3})},
    {"five_channels", make_stream(1, 1, 5, {0xFE, 1, 2, 3})},
    {"colorspace_2", make_stream(1, 1, 3, {0xFE, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 1}, 2)},
    {"pixel_limit_exactly", make_stream(20000, 20000, 4, {0xFD})},
    {"size_wraps_32_bits", make_stream(65536, 65536, 4, {0xFD})},
    {"largest_dimensions", make_stream(0xFFFFFFFF, 0xFFFFFFFF, 4, {0xFD})},
};

class DecodeBadHeader : public testing::TestWithParam<header_case> {};

TEST_P(DecodeBadHeader, IsRefusedLikeReference) {
  expect_refusal<std::runtime_error>([&] { qoi::decode<bytes>(GetParam().stream); }, decode_invalid_header);
  EXPECT_FALSE(reference_qoi::decode(GetParam().stream, 0).has_value());
}

INSTANTIATE_TEST_SUITE_P(Headers, DecodeBadHeader, testing::ValuesIn(bad_headers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeDamaged, InvalidArguments) {
  const bytes good = make_stream(1, 1, 3, {0xFE, 1, 2, 3});
  for (const std::size_t length : {0, 13, 21}) {
    expect_refusal<std::invalid_argument>([&] { qoi::decode<bytes>(good.data(), length); }, decode_invalid_argument);
  }
  for (const std::uint8_t channels : {1, 2, 5, 255}) {
    expect_refusal<std::invalid_argument>([&] { qoi::decode<bytes>(good, channels); }, decode_invalid_argument);
  }
}

// A few bytes claiming a huge (but legal) image cannot hold its pixels: refused
// before any output is allocated.
TEST(DecodeDamaged, HugeClaimFromTinyStreamIsRefusedWithoutAllocating) {
  const bytes stream = make_stream(19999, 20000, 4, {0xFD, 0xFD, 0xFD});
  allocations = {};
  expect_refusal<std::runtime_error>([&] { qoi::decode<counted_bytes>(stream); }, decode_insufficient);
  EXPECT_EQ(allocations.count, 0u);
}


// decode_to writes the first out_size bytes of what decode returns, and not
// a byte past them, whether out_size ends in the middle of a pixel, of a
// batch or right before the image's end, where the decoder's wide stores
// must not reach.
TEST(DecodeTo, WritesExactlyThePrefixItIsGiven) {
  struct to_case {
    pattern p;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t channels;
  };
  for (const auto& [p, width, height, channels] :
       {to_case{pattern::noise, 300, 41, 3}, to_case{pattern::blocks, 300, 41, 4},
        to_case{pattern::smooth_noise, 1, 7000, 3}, to_case{pattern::alpha_steps, 5, 3, 4}}) {
    const image img = make_image(p, width, height, channels);
    const auto stream = qoi::encode<bytes>(img.pixels.data(), img.pixels.size(), {width, height, channels, qoi::colorspace::srgb});
    for (const std::uint8_t out_channels : {0, 3, 4}) {
      const bytes expected = qoi::decode<bytes>(stream, out_channels).first;
      const std::size_t full = expected.size();
      for (const std::size_t size : {full, full - 1, full - 31, full - 33, full / 2 + 1, std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << "x" << int{channels} << " to " << int{out_channels}
                                        << " channels, " << size << " of " << full << " bytes");
        constexpr unsigned char canary = 0xA5;
        bytes out(size + 64, canary);
        const qoi::desc d = qoi::decode_to(stream.data(), stream.size(), out.data(), size, out_channels);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(size), out.begin()));
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(size), out.end(), canary), 64);
      }
    }
  }
}

TEST(DecodeTo, RefusesABufferLargerThanTheImageBeforeWriting) {
  const image img = make_image(pattern::noise, 8, 8, 3);
  const auto stream = qoi::encode<bytes>(img.pixels.data(), img.pixels.size(), {8, 8, 3, qoi::colorspace::srgb});
  bytes out(8 * 8 * 4 + 1, 7);
  expect_refusal<std::invalid_argument>([&] { qoi::decode_to(stream.data(), stream.size(), out.data(), 8 * 8 * 3 + 1); },
                                        decode_invalid_argument);
  expect_refusal<std::invalid_argument>([&] { qoi::decode_to(stream.data(), stream.size(), out.data(), out.size(), 4); },
                                        decode_invalid_argument);
  expect_refusal<std::invalid_argument>([&] { qoi::decode_to(stream.data(), stream.size(), nullptr, 3); },
                                        decode_invalid_argument);
  EXPECT_EQ(std::count(out.begin(), out.end(), 7), static_cast<std::ptrdiff_t>(out.size()));
}

}  // namespace
}  // namespace qoixx_test
