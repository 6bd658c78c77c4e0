// Arbitrary bytes as a container: decode must refuse or restore, never read
// or write outside a buffer.
#include <cstdint>
#include <cstring>

#include "CorvalCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    CorvalBytes container{std::shared_ptr<char>(new char[size], std::default_delete<char[]>()), size};
    if (size > 0)
        std::memcpy(container.data.get(), data, size);
    CorvalCodecs codecs({'p', 2});
    cv::Mat image;
    codecs.decode(image, container);
    return 0;
}
