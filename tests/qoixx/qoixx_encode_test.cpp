// Our encoder against the reference: its streams must decode to the input,
// never be longer than the reference's, and be the same on every code path.
// The decoder is checked on the same images with the reference's streams.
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
using qoixx::detail::encoder_path;

struct image_case {
  pattern kind;
  unsigned width;
  unsigned height;
  unsigned channels;
};

void PrintTo(const image_case& c, std::ostream* os) {
  *os << pattern_name(c.kind) << " " << c.width << "x" << c.height << "x" << c.channels;
}


std::vector<image_case> image_cases() {
  // 1x1 and single rows/columns are the edge cases; 7x13 and 257x129 leave
  // partial vector blocks; 300x300 noise outgrows the staging buffers and
  // 1000x600 flat makes a long run that crosses many of them.
  const std::pair<unsigned, unsigned> sizes[] = {{1, 1}, {1, 17}, {17, 1}, {7, 13}, {64, 64}, {257, 129}};
  std::vector<image_case> cases;
  for (const pattern p : {pattern::noise, pattern::gradient, pattern::smooth_noise, pattern::flat,
                          pattern::flat_black, pattern::blocks, pattern::palette, pattern::alpha_steps}) {
    for (const auto& [w, h] : sizes) {
      for (const unsigned ch : {3u, 4u}) cases.push_back({p, w, h, ch});
    }
  }
  for (const unsigned ch : {3u, 4u}) {
    cases.push_back({pattern::noise, 300, 300, ch});
    cases.push_back({pattern::smooth_noise, 300, 300, ch});
    cases.push_back({pattern::blocks, 640, 480, ch});
    cases.push_back({pattern::flat, 1000, 600, ch});
  }
  return cases;
}

std::string case_name(const testing::TestParamInfo<image_case>& info) {
  const image_case& c = info.param;
  return pattern_name(c.kind) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
         std::to_string(c.channels) + "ch";
}

image make_case_image(const image_case& c) { return make_image(c.kind, c.width, c.height, c.channels); }

qoi::desc desc_of(const image& img) {
  return {img.width, img.height, static_cast<std::uint8_t>(img.channels), qoi::colorspace::srgb};
}

bytes encode_on(encoder_path path, const image& img) {
  return qoixx::detail::encode_with<bytes>(path, img.pixels.data(), img.pixels.size(), desc_of(img));
}

// The checks every image gets, also used by the randomized test.
void check_encoder(const image& img) {
  const bytes reference_stream = reference_qoi::encode(img.pixels, img.width, img.height, img.channels);
  for (const encoder_path path : available_encoder_paths()) {
    SCOPED_TRACE(path_name(path));
    const bytes stream = encode_on(path, img);
    EXPECT_LE(stream.size(), reference_stream.size());
    const auto restored = reference_qoi::decode(stream, 0);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->pixels, img.pixels);
    EXPECT_EQ(restored->channels, img.channels);
    const auto [pixels, d] = qoi::decode<bytes>(stream);
    EXPECT_EQ(pixels, img.pixels);
    EXPECT_EQ(d.width, img.width);
    EXPECT_EQ(d.height, img.height);
    EXPECT_EQ(d.channels, img.channels);
    EXPECT_EQ(d.colorspace, qoi::colorspace::srgb);
  }
}

void check_paths_agree(const image& img) {
  EXPECT_EQ(encode_on(encoder_path::scalar, img), encode_on(encoder_path::avx2, img));
}

// For every output channel count, our decoder gives the reference's pixels.
void check_decoder_on(const bytes& stream) {
  for (const std::uint8_t channels : {0, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "decoding to " << int{channels} << " channels");
    const auto expected = reference_qoi::decode(stream, channels);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(qoi::decode<bytes>(stream.data(), stream.size(), channels).first, expected->pixels);
  }
}

class EncodeImage : public testing::TestWithParam<image_case> {};

TEST_P(EncodeImage, StreamRestoresPixelsAndIsNoLongerThanReference) { check_encoder(make_case_image(GetParam())); }

TEST_P(EncodeImage, Avx2AndScalarPathsEmitTheSameBytes) {
  if (!qoixx::detail::cpu_has_avx2()) GTEST_SKIP() << "CPU lacks AVX2";
  check_paths_agree(make_case_image(GetParam()));
}

TEST_P(EncodeImage, DecoderMatchesReferenceOnReferenceStreams) {
  const image img = make_case_image(GetParam());
  check_decoder_on(reference_qoi::encode(img.pixels, img.width, img.height, img.channels));
}

INSTANTIATE_TEST_SUITE_P(Images, EncodeImage, testing::ValuesIn(image_cases()), case_name);

// Many small images of random size and content, so vector blocks meet every
// alignment against rows, runs and image ends.
TEST(EncodeRandomized, SmallImagesMatchReference) {
  std::mt19937 rng(20240611);
  const pattern kinds[] = {pattern::noise, pattern::smooth_noise, pattern::blocks, pattern::palette,
                           pattern::alpha_steps, pattern::flat_black};
  auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  for (int i = 0; i < 300; ++i) {
    const image_case c{kinds[below(std::size(kinds))], 1 + below(40), 1 + below(12), 3 + below(2)};
    SCOPED_TRACE(testing::Message() << pattern_name(c.kind) << " " << c.width << "x" << c.height << "x"
                                    << c.channels << " #" << i);
    const image img = make_image(c.kind, c.width, c.height, c.channels, static_cast<std::uint32_t>(rng()));
    check_encoder(img);
    if (qoixx::detail::cpu_has_avx2()) check_paths_agree(img);
    check_decoder_on(reference_qoi::encode(img.pixels, img.width, img.height, img.channels));
  }
}

// Split anywhere on a pixel boundary, including inside the encoder's blocks
// of eight and inside a run, the two-part encode emits the one-part stream.
TEST(EncodeInTwoParts, EmitsTheSameStreamAtEverySplit) {
  for (const pattern p : {pattern::noise, pattern::blocks, pattern::alpha_steps}) {
    for (const std::uint8_t channels : {3, 4}) {
      const image img = make_image(p, 13, 5, channels);
      const qoixx::qoi::desc d{13, 5, channels, qoixx::qoi::colorspace::srgb};
      const bytes whole = qoixx::qoi::encode<bytes>(img.pixels.data(), img.pixels.size(), d);
      for (std::size_t split = 0; split <= img.pixels.size(); split += channels) {
        SCOPED_TRACE(testing::Message() << pattern_name(p) << " " << int{channels} << " split at " << split);
        const bytes rest(img.pixels.begin() + static_cast<std::ptrdiff_t>(split), img.pixels.end());
        EXPECT_EQ(qoixx::qoi::encode<bytes>(img.pixels.data(), split, rest.data(), rest.size(), d), whole);
      }
    }
  }
}

TEST(EncodeInTwoParts, RefusesPartsThatDoNotMakeTheImage) {
  const image img = make_image(pattern::noise, 4, 4, 3);
  const qoixx::qoi::desc d{4, 4, 3, qoixx::qoi::colorspace::srgb};
  const unsigned char* pixels = img.pixels.data();
  struct bad_parts {
    const char* name;
    std::size_t size;
    const unsigned char* rest;
    std::size_t rest_size;
  };
  for (const bad_parts& c : {bad_parts{"first part ends inside a pixel", 4, pixels + 4, 44},
                             bad_parts{"rest too short", 24, pixels + 24, 23},
                             bad_parts{"no rest", 24, nullptr, 24}}) {
    SCOPED_TRACE(c.name);
    expect_refusal<std::invalid_argument>([&] { qoixx::qoi::encode<bytes>(pixels, c.size, c.rest, c.rest_size, d); },
                                          encode_invalid_argument);
  }
}

}  // namespace
}  // namespace qoixx_test
