// The kit's interface: argument refusals, container and pixel types, the
// single output allocation, and use from many threads at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <qoixx.hpp>
#include <thread>
#include <vector>

#include "reference_qoi.hpp"
#include "test_images.hpp"
#include "test_support.hpp"

namespace qoixx_test {
namespace {

using qoixx::qoi;

// Each row pairs an image description with the byte count claimed for its pixels; the claim is
// passed to the encoder separately from the buffer.
struct encode_refusal_case {
  const char* name;
  qoi::desc d;
  std::size_t size;  // 0: exactly width*height*channels
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const encode_refusal_case& c, std::ostream* os) { *os << c.name; }


// The rows with size 0 get a matching byte count, so only the channel count or colorspace is wrong
// in them. In short_by_one_byte, 3 * 2 * 4 is 24 and the claim is 23. Both pixel_limit rows
// multiply to 400000000 pixels, and 65536 * 65536 is 2^32, which would become 0 in 32-bit
// arithmetic.
const encode_refusal_case encode_refusals[] = {
    {"zero_width", {0, 4, 3, qoi::colorspace::srgb}, 12},
    {"zero_height", {4, 0, 3, qoi::colorspace::srgb}, 12},
    {"two_channels", {2, 2, 2, qoi::colorspace::srgb}, 0},
    {"five_channels", {2, 2, 5, qoi::colorspace::srgb}, 0},
    {"colorspace_2", {2, 2, 3, static_cast<qoi::colorspace>(2)}, 0},
    {"short_by_one_byte", {3, 2, 4, qoi::colorspace::srgb}, 23},
    {"pixel_limit_exactly", {20000, 20000, 3, qoi::colorspace::srgb}, 1},
    {"pixel_limit_in_one_column", {1, 400000000, 3, qoi::colorspace::srgb}, 1},
    {"product_wraps_32_bits", {65536, 65536, 4, qoi::colorspace::srgb}, 1},
};

class EncodeRefusal : public testing::TestWithParam<encode_refusal_case> {};

TEST_P(EncodeRefusal, ThrowsInvalidArgument) {
  const encode_refusal_case& c = GetParam();
  // Large claims never reach the pixels, so a small buffer stands in for them.
  const std::size_t size = c.size ? c.size : std::size_t{c.d.width} * c.d.height * c.d.channels;
  // The sizes in the table are at most 23 bytes, so the cap of 64 matters only for rows that claim
  // more.
  const bytes pixels(std::min<std::size_t>(size, 64));
  expect_refusal<std::invalid_argument>([&] { qoi::encode<bytes>(pixels.data(), size, c.d); },
                                        encode_invalid_argument);
}

// The row's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, EncodeRefusal, testing::ValuesIn(encode_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeArguments, AcceptsLargestImageBelowPixelLimitInShape) {
  // 19999 x 20000 is below the limit; a 1-pixel-high strip of the same width
  // checks the arithmetic without allocating gigabytes.
  const bytes pixels(19999 * 3, 7);
  EXPECT_NO_THROW(qoi::encode<bytes>(pixels.data(), pixels.size(), {19999, 1, 3, qoi::colorspace::srgb}));
}

TEST(EncodeArguments, WritesHeaderFields) {
  const bytes pixels(5 * 3 * 4, 1);
  const bytes stream = qoi::encode<bytes>(pixels.data(), pixels.size(), {5, 3, 4, qoi::colorspace::linear});
  const bytes header(stream.begin(), stream.begin() + 14);
  // Width and height are big-endian, so 5 is stored as 0, 0, 0, 5. The last two bytes are the
  // channel count, 4, and linear, 1.
  EXPECT_EQ(header, (bytes{'q', 'o', 'i', 'f', 0, 0, 0, 5, 0, 0, 0, 3, 4, 1}));
  EXPECT_EQ(qoi::decode<bytes>(stream).second.colorspace, qoi::colorspace::linear);
}

// Every byte container type the library uses, for both stream and pixels.
template <class Container>
class ByteContainers : public testing::Test {};
using container_types = testing::Types<std::vector<char>, std::vector<unsigned char>, std::vector<std::byte>,
                                       counted_bytes>;
TYPED_TEST_SUITE(ByteContainers, container_types);

TYPED_TEST(ByteContainers, RoundTrip) {
  using value_type = typename TypeParam::value_type;
  const image img = make_image(pattern::smooth_noise, 33, 9, 3);
  TypeParam pixels(img.pixels.size());
  // Copying raw bytes works for each element type, including std::byte, which has no implicit
  // conversion from an integer.
  std::memcpy(pixels.data(), img.pixels.data(), pixels.size());
  const qoi::desc d{33, 9, 3, qoi::colorspace::srgb};
  const TypeParam stream = qoi::encode<TypeParam, value_type>(pixels.data(), pixels.size(), d);
  const auto [decoded, decoded_desc] = qoi::decode<TypeParam>(stream);
  EXPECT_EQ(decoded, pixels);
  // Asking for 4 channels from a 3-channel stream grows the output from 891 to 1188 bytes.
  EXPECT_EQ(qoi::decode<TypeParam>(stream.data(), stream.size(), 4).first.size(), 33u * 9 * 4);
}

TEST(OutputAllocation, EncodeAllocatesWorstCaseOnce) {
  const image img = make_image(pattern::noise, 101, 77, 4);
  // The counter is shared state, so it is reset after the image is built and right before the call
  // being measured.
  allocations = {};
  const auto stream = qoi::encode<counted_bytes>(img.pixels.data(), img.pixels.size(), {101, 77, 4, qoi::colorspace::srgb});
  EXPECT_EQ(allocations.count, 1u);
  // The worst case is 5 bytes for each of the 7777 pixels plus 22 for header and end marker: 38907
  // bytes.
  EXPECT_EQ(allocations.last_size, 101u * 77 * 5 + 22);
  // The capacity stays at the worst case, so the result was not reallocated to fit the shorter
  // stream.
  EXPECT_EQ(stream.capacity(), 101u * 77 * 5 + 22);
}

TEST(OutputAllocation, DecodeAllocatesOnce) {
  const image img = make_image(pattern::blocks, 300, 200, 3);
  const auto stream = qoi::encode<bytes>(img.pixels.data(), img.pixels.size(), {300, 200, 3, qoi::colorspace::srgb});
  allocations = {};
  const auto decoded = qoi::decode<counted_bytes>(stream, 4).first;
  EXPECT_EQ(allocations.count, 1u);
  // The one allocation has to be sized for the 4 channels requested, 240000 bytes, not the 180000
  // of the stream's own 3.
  EXPECT_EQ(decoded.size(), 300u * 200 * 4);
}

// One call per thread, many at once: results must equal the single-thread ones.
TEST(Concurrency, ParallelCallsGiveSameResults) {
  std::vector<image> images;
  std::vector<bytes> expected;
  for (const pattern p : {pattern::noise, pattern::blocks, pattern::smooth_noise, pattern::alpha_steps}) {
    images.push_back(make_image(p, 200, 150, 4));
    // This reference is used only until the next push_back, which may move the images.
    const image& img = images.back();
    expected.push_back(qoi::encode<bytes>(img.pixels.data(), img.pixels.size(), {200, 150, 4, qoi::colorspace::srgb}));
  }
  // Threads write neighbouring elements at once, which is fine for int; vector<bool> packs its
  // elements into shared bits and would race.
  std::vector<int> ok(images.size() * 2, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ok.size(); ++t) {
    // The index is captured by value because the loop changes it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // With 4 images and 8 threads, threads 1 and 5 both work on image 1, so the same input is
      // also read concurrently.
      const std::size_t i = t % images.size();
      bool same = true;
      for (int round = 0; round < 5; ++round) {
        const bytes stream =
            qoi::encode<bytes>(images[i].pixels.data(), images[i].pixels.size(), {200, 150, 4, qoi::colorspace::srgb});
        same = same && stream == expected[i] && qoi::decode<bytes>(stream).first == images[i].pixels;
      }
      ok[t] = same;
    });
  }
  // Joining makes the results visible here before they are read, and destroying an unjoined thread
  // would end the program.
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

}  // namespace
}  // namespace qoixx_test
