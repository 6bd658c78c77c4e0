// Arbitrary bytes as a shard payload of an image file codec (PNG, BMP) for a
// band whose codec, geometry and type the first bytes choose: the codec must
// refuse or decode, never touch memory outside its buffers, and a decoded band
// holds the chosen geometry and type in the band's own rows, with the pixels
// cv::imdecode gives for the payload (the BMP codec reads its own layout
// itself).
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgcodecs.hpp>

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
    const CorvalBytes& payload = input->payload;
    const cv::Mat file(1, static_cast<int>(payload.size), CV_8UC1, payload.data.get());
    const cv::Mat expected = cv::imdecode(file, rows.channels() == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    if (expected.size() != rows.size() || expected.type() != rows.type() || cv::norm(expected, rows, cv::NORM_INF) != 0)
        std::abort();  // pixels other than OpenCV's own reading of the file
    return 0;
}
