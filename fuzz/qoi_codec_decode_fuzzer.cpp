// Arbitrary bytes as a QOI shard payload (stream and geometry trailer) for a
// band whose geometry and type the first bytes choose: QoiCodec::decode must
// refuse or decode, never touch memory outside its buffers. A decoded band
// has the chosen geometry and type in the band's own rows, or storage of its
// own holding exactly the pixels of the geometry its trailer names.
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "codecs/CodecRegistry.h"

using corval::fuzz::BandPrefix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < BandPrefix::kSize)
        return 0;
    const BandPrefix band = BandPrefix::read(data);
    const CorvalBytes payload = corval::fuzz::exactCopy(data + BandPrefix::kSize, size - BandPrefix::kSize);
    static const CodecPointer codec = createCodec('q');
    const cv::Mat rows(band.rows, band.cols, band.type);
    cv::Mat target = rows;
    if (!codec->decode(target, payload))
        return 0;
    const bool in_place = target.data == rows.data;
    if (in_place && (target.size() != rows.size() || target.type() != rows.type()))
        std::abort();  // the band's rows reshaped into another geometry
    if (target.empty() || (target.type() != CV_8UC1 && target.type() != CV_8UC3))
        std::abort();  // an image the container cannot hold
    return 0;
}
