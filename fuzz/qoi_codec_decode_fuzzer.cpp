// Arbitrary bytes as a QOI shard payload (stream and geometry trailer) for a
// band whose geometry and type the first bytes choose: QoiCodec::decode must
// refuse or decode, never touch memory outside its buffers. A decoded band
// has the chosen geometry and type in the band's own rows, or storage of its
// own holding exactly the pixels of the geometry its trailer names; decoding
// into a region of a wider image, which goes through storage of its own,
// takes and gives the same.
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
    // The same band as a region of a wider image: its rows are not back to back.
    cv::Mat wider(rows.rows, rows.cols + 1, rows.type(), cv::Scalar::all(0));
    cv::Mat region = wider.colRange(0, rows.cols);
    const bool decoded = codec->decode(target, input->payload);
    const bool decoded_aside = codec->decode(region, input->payload);
    if (decoded != decoded_aside)
        std::abort();  // one way in took what the other refused
    if (!decoded)
        return 0;
    if (region.size() != target.size() || region.type() != target.type() ||
        cv::norm(region, target, cv::NORM_INF) != 0)
        std::abort();  // the two ways in decoded different pixels
    const bool in_place = target.data == rows.data;
    if (in_place && (target.size() != rows.size() || target.type() != rows.type()))
        std::abort();  // the band's rows reshaped into another geometry
    if (target.empty() || (target.type() != CV_8UC1 && target.type() != CV_8UC3))
        std::abort();  // an image the container cannot hold
    return 0;
}
