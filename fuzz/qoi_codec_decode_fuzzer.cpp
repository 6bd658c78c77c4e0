// Arbitrary bytes as a QOI shard payload (stream and geometry trailer) for a
// band whose geometry and type the first bytes choose: QoiCodec::decode must
// refuse or decode, never touch memory outside its buffers. A decoded band
// has the chosen geometry and type in the band's own rows, or storage of its
// own holding exactly the pixels of the geometry its trailer names, and
// QoiCodec::decodeBand decodes the same.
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
    static const CodecPointer codec = createCodec('q');
    const cv::Mat& rows = input->rows;
    cv::Mat target = rows;
    // The engine's way in writes straight into a band's rows; it must agree
    // with decode on what it takes and on every pixel.
    cv::Mat band = rows.clone();
    const bool banded = codec->decodeBand(band, input->payload);
    const bool decoded = codec->decode(target, input->payload);
    if (banded != decoded)
        std::abort();  // one way in took what the other refused
    if (!decoded)
        return 0;
    if (band.size() != target.size() || band.type() != target.type() ||
        cv::norm(band, target, cv::NORM_INF) != 0)
        std::abort();  // the two ways in decoded different pixels
    const bool in_place = target.data == rows.data;
    if (in_place && (target.size() != rows.size() || target.type() != rows.type()))
        std::abort();  // the band's rows reshaped into another geometry
    if (target.empty() || (target.type() != CV_8UC1 && target.type() != CV_8UC3))
        std::abort();  // an image the container cannot hold
    return 0;
}
