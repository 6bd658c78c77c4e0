// The containers of fixed images, at several team sizes, hashed: every
// platform, compiler and OpenMP runtime must write exactly these bytes, since
// a container written on one machine is read on another. The figures were
// made on Linux (g++ 12, libgomp); the Windows build checks them under Wine.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "CorvalCodecs.h"

namespace {

// FNV-1a, 64 bits: enough to tell containers apart, small enough to inline.
std::uint64_t fnv1a(const CorvalBytes& bytes) {
    // An empty container would hash to this starting value, as the loop then does not run.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < bytes.size; ++i) {
        // The cast matters where char is signed: a byte 0xFF would otherwise widen to 64 one bits
        // and change the whole hash, so the figure would depend on the platform. The XOR comes
        // before the multiplication, which is what sets FNV-1a apart from FNV-1.
        hash ^= static_cast<unsigned char>(bytes.data.get()[i]);
        // Unsigned overflow is intended here: the product wraps modulo 2^64 alike with every
        // compiler.
        hash *= 0x100000001b3u;
    }
    return hash;
}

// The thread count is part of the key because the bytes depend on it: the coffee image under 'q'
// takes 53323 bytes with one thread and 53661 with eight.
struct ContainerCase {
    const char* image;  // in tests/data
    std::int32_t codec;
    int threads;
    std::size_t size;
    std::uint64_t hash;
};

// The codec is stored as an integer, so without the cast 'q' would print as 113.
std::ostream& operator<<(std::ostream& out, const ContainerCase& c) {
    return out << c.image << ' ' << static_cast<char>(c.codec) << ' ' << c.threads << " threads";
}

class ContainerBytes : public ::testing::TestWithParam<ContainerCase> {};

// Encodes the image, compares size and hash with the table, then decodes the result. The round
// trip shows that the pinned bytes still stand for the image, which a matching hash alone would
// not.
TEST_P(ContainerBytes, AreTheSameOnEveryPlatform) {
    const ContainerCase& c = GetParam();
    // IMREAD_UNCHANGED keeps the channels stored in the file; the default mode would turn a gray
    // image into three channels and so change the container.
    const cv::Mat image = cv::imread(std::string(CORVAL_TEST_DATA_DIR) + "/" + c.image, cv::IMREAD_UNCHANGED);
    // imread reports a missing or unreadable file by an empty image, not by an exception.
    ASSERT_FALSE(image.empty()) << c.image;
    CorvalCodecs codecs({c.codec, c.threads});
    CorvalBytes container;
    ASSERT_EQ(codecs.encode(image, container), CorvalCodecs::Ok);
    EXPECT_EQ(container.size, c.size);
    // On a mismatch the actual hash is printed in hex, the form the table uses.
    EXPECT_EQ(fnv1a(container), c.hash) << std::hex << "0x" << fnv1a(container);
    cv::Mat restored;
    ASSERT_EQ(codecs.decode(restored, container), CorvalCodecs::Ok);
    // The largest difference between any two matching samples must be 0, so the round trip has to
    // be lossless.
    EXPECT_EQ(cv::norm(restored, image, cv::NORM_INF), 0);
}

// clang-format off
const ContainerCase kContainers[] = {
    {"coffee_201x133.png", 'q', 1, 53323, 0xb82125d5e654d653u},
    {"coffee_201x133.png", 'q', 2, 53370, 0xe88403ac48b19cd5u},
    {"coffee_201x133.png", 'q', 3, 53421, 0xf63d735d477ac52du},
    {"coffee_201x133.png", 'q', 8, 53661, 0xadf63b996f21bc19u},
    {"coffee_201x133.png", 'p', 1, 46598, 0x7eac6202918cc2ddu},
    {"coffee_201x133.png", 'p', 2, 46722, 0xdb458f2e02b3730fu},
    {"coffee_201x133.png", 'p', 3, 46749, 0x33f5f36032f96576u},
    {"coffee_201x133.png", 'p', 8, 47218, 0xdb919723616f1122u},
    {"coffee_201x133.png", 'b', 1, 80423, 0xe1eba40322a8ff21u},
    {"coffee_201x133.png", 'b', 2, 80489, 0x803ebe06e42bbf36u},
    {"coffee_201x133.png", 'b', 3, 80555, 0x30f03ff74ec89656u},
    {"coffee_201x133.png", 'b', 8, 80885, 0x1b550df26dd36a59u},
    {"camera_gray_157x101.png", 'q', 1, 12632, 0x1a117e6a263a6f9eu},
    {"camera_gray_157x101.png", 'q', 2, 12681, 0xb73593125dab3b95u},
    {"camera_gray_157x101.png", 'q', 3, 12723, 0xa89a666f2f272d86u},
    {"camera_gray_157x101.png", 'q', 8, 12911, 0x4ea36c40a1498241u},
    {"camera_gray_157x101.png", 'p', 1, 9158, 0x5c25ee5483b52687u},
    {"camera_gray_157x101.png", 'p', 2, 9234, 0x945f8dd4e23be6e3u},
    {"camera_gray_157x101.png", 'p', 3, 9338, 0x6cc223b7f9169d32u},
    {"camera_gray_157x101.png", 'p', 8, 9801, 0x79065c920c086ef8u},
    {"camera_gray_157x101.png", 'b', 1, 17275, 0xfa5e909b67198777u},
    {"camera_gray_157x101.png", 'b', 2, 18365, 0x54661e04d8da9c6cu},
    {"camera_gray_157x101.png", 'b', 3, 19455, 0xc544581683744eb9u},
    {"camera_gray_157x101.png", 'b', 8, 23815, 0x30b145485f9e677au},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ContainerBytes, ::testing::ValuesIn(kContainers),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so the part from the first underscore on, with its dot, is cut:
                             // coffee_201x133.png with 'q' and 1 becomes coffee_q_1threads. Names
                             // must be unique, so two images that share the text before that
                             // underscore would clash for the same codec and thread count.
                             const ContainerCase& c = info.param;
                             return std::string(c.image).substr(0, std::string(c.image).find('_')) + "_" +
                                    static_cast<char>(c.codec) + "_" + std::to_string(c.threads) + "threads";
                         });

} // namespace
