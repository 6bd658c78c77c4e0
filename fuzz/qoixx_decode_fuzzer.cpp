// Arbitrary bytes as a QOI stream: our decoder must refuse or decode, never
// touch memory outside its buffers, and whatever it decodes the reference
// decoder decodes to the same pixels, and decoding into a caller's buffer
// refuses and writes the same.
#include <algorithm>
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
        // Decoding into a caller's buffer checks the same stream the same way.
        try {
            qoixx::qoi::decode_to(stream.data(), stream.size(), nullptr, 0, channels);
        } catch (const std::exception&) {
            return 0;
        }
        std::abort();  // decode_to took what decode refused
    }
    // Into a buffer of the image's size and into a shorter one: the same
    // first bytes, and nothing written past the buffer (AddressSanitizer).
    const std::size_t shorter = ours.size() - std::min<std::size_t>(data[0] / 3u, ours.size());
    for (const std::size_t out_size : {ours.size(), shorter}) {
        std::vector<std::uint8_t> into(out_size);
        qoixx::qoi::decode_to(stream.data(), stream.size(), into.data(), out_size, channels);
        if (out_size != 0 && std::memcmp(into.data(), ours.data(), out_size) != 0)
            std::abort();  // decode_to and decode disagree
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
