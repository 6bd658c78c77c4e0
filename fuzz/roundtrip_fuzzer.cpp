// Arbitrary bytes as a small image: every codec encodes it into a container
// with one to three threads, and decoding that container with one to three
// threads gives back exactly the same image.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CorvalCodecs.h"
#include "FuzzInput.h"

using corval::fuzz::ImagePrefix;

namespace {

void requireRoundTrip(std::int32_t codec, const ImagePrefix& prefix, const cv::Mat& image) {
    CorvalBytes container;
    if (CorvalCodecs({codec, prefix.encode_threads}).encode(image, container) != CorvalCodecs::Ok)
        std::abort();  // a supported image was refused
    cv::Mat restored;
    if (CorvalCodecs({codec, prefix.decode_threads}).decode(restored, container) != CorvalCodecs::Ok)
        std::abort();  // our own container was refused
    if (!corval::fuzz::identical(image, restored))
        std::abort();  // the pixels did not come back
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < ImagePrefix::kSize)
        return 0;
    const ImagePrefix prefix = ImagePrefix::read(data);
    const cv::Mat image = prefix.image(data + ImagePrefix::kSize, size - ImagePrefix::kSize);
    if (image.empty())
        return 0;
    static const std::vector<std::int32_t> codecs = corval::fuzz::codecLetters();
    for (const std::int32_t codec : codecs)
        requireRoundTrip(codec, prefix, image);
    return 0;
}
