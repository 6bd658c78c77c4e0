// Arbitrary bytes as a QOI stream: our decoder must refuse or decode, never
// touch memory outside its buffers, and whatever it decodes the reference
// decoder decodes to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <qoixx.hpp>

#define QOI_IMPLEMENTATION
#include <qoi.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the requested channel count; the rest is the stream.
    const std::uint8_t channels = data[0] % 3 == 0 ? 0 : (data[0] % 3 == 1 ? 3 : 4);
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    const std::vector<std::uint8_t> stream(data + 1, data + size);
    std::vector<std::uint8_t> ours;
    try {
        ours = qoixx::qoi::decode<std::vector<std::uint8_t>>(stream.data(), stream.size(), channels).first;
    } catch (const std::exception&) {
        return 0;
    }
    qoi_desc desc;
    const std::unique_ptr<void, decltype(&std::free)> reference(
        qoi_decode(stream.data(), static_cast<int>(stream.size()), &desc, channels), &std::free);
    if (!reference)
        std::abort();  // we decoded what the reference refuses
    const std::size_t bytes = std::size_t{desc.width} * desc.height * (channels ? channels : desc.channels);
    if (ours.size() != bytes || std::memcmp(ours.data(), reference.get(), bytes) != 0)
        std::abort();  // the two decoders disagree
    return 0;
}
