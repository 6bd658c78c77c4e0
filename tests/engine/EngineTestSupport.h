#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "codecs/CodecRegistry.h"
#include "support/BufferTestSupport.h"

namespace corval::test {

inline std::vector<std::int32_t> codecLetters() {
    std::vector<std::int32_t> letters;
    for (const CodecEntry& entry : codecTable())
        letters.push_back(entry.letter);
    return letters;
}

// The codecs every engine test runs with: all of them.
inline const std::vector<std::int32_t> kEngineCodecs = codecLetters();

inline std::string letterName(std::int32_t letter) { return std::string(1, static_cast<char>(letter)); }

// Smooth gradients with a sprinkle of noise: compressible like a photo, yet
// every row differs, so a shard landing on the wrong rows shows.
inline cv::Mat syntheticImage(int cols, int rows, int channels, unsigned seed = 1) {
    cv::Mat image(rows, cols, CV_MAKETYPE(CV_8U, channels));
    cv::RNG rng(seed);
    for (int y = 0; y < rows; ++y) {
        auto* row = image.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols * channels; ++x)
            row[x] = static_cast<std::uint8_t>((x * 7 + y * 3 + (x % channels) * 50) +
                                               (rng.uniform(0, 8) == 0 ? rng.uniform(0, 256) : 0));
    }
    return image;
}

} // namespace corval::test
