// Arbitrary bytes as a shard payload of an image file codec (PNG, BMP) for a
// band whose codec, geometry and type the first bytes choose: the codec must
// refuse or decode, never touch memory outside its buffers, and a decoded band
// holds the chosen geometry and type in the band's own rows.
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "codecs/CodecRegistry.h"

using namespace corval;

using corval::fuzz::BandCase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<BandCase> input = BandCase::read(data, size);
    if (!input)
        return 0;
    const CodecPointer codec = createCodec(input->band.file_codec);
    const cv::Mat& rows = input->rows;
    cv::Mat target = rows;
    if (!codec->decode(target, input->payload))
        return 0;
    if (target.data != rows.data || target.size() != rows.size() || target.type() != rows.type())
        std::abort();  // reported decoded, yet not into the band's rows
    return 0;
}
