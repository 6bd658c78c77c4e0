// Arbitrary bytes as a QOI shard payload (stream and geometry trailer) for a
// band whose geometry and type the first bytes choose: QoiCodec::decode must
// refuse or decode, never touch memory outside its buffers. A decoded band
// has the chosen geometry and type in the band's own rows, or storage of its
// own holding exactly the pixels of the geometry its trailer names.
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "codecs/CodecRegistry.h"

using corval::fuzz::BandCase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<BandCase> input = BandCase::read(data, size);
    if (!input)
        return 0;
    static const CodecPointer codec = createCodec('q');
    const cv::Mat& rows = input->rows;
    cv::Mat target = rows;
    if (!codec->decode(target, input->payload))
        return 0;
    const bool in_place = target.data == rows.data;
    if (in_place && (target.size() != rows.size() || target.type() != rows.type()))
        std::abort();  // the band's rows reshaped into another geometry
    if (target.empty() || (target.type() != CV_8UC1 && target.type() != CV_8UC3))
        std::abort();  // an image the container cannot hold
    return 0;
}
