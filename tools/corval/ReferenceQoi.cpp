// The reference QOI coder, compiled here once, as a peer in the bench.
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdlib>

#include "Contenders.h"

namespace corval::tool {

namespace {

struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};
using MallocBlock = std::unique_ptr<void, FreeDeleter>;

// Takes the image's BGR bytes as RGB: the same work, and the round trip holds.
class ReferenceQoiContender final : public Contender {
public:
    std::string name() const override { return "reference QOI"; }
    std::string inapplicable(const cv::Mat& image) const override {
        if (image.channels() != 3)
            return "takes 3 or 4 channels";
        // Dividing the limit instead of multiplying rows by cols keeps the test clear of integer
        // overflow. With 20000 columns the quotient is 20000, so 19999 rows pass and 20000 are
        // turned away.
        if (static_cast<unsigned>(image.rows) >= QOI_PIXELS_MAX / static_cast<unsigned>(image.cols))
            return "takes fewer than 400 million pixels";
        return {};
    }
    bool encode(const cv::Mat& image) override {
        // Only width, height and channel count are passed, no row stride, so the pixels must lie
        // in one continuous run from image.data.
        const qoi_desc description{static_cast<unsigned>(image.cols),
                                   static_cast<unsigned>(image.rows), 3, QOI_SRGB};
        encoded_.reset(qoi_encode(image.data, &description, &encodedSize_));
        // qoi_encode leaves the size alone when it fails, so the size of an earlier image is
        // cleared here and encodedBytes() gives 0.
        if (!encoded_)
            encodedSize_ = 0;
        return encoded_ != nullptr;
    }
    bool decode() override {
        qoi_desc description{};
        // Asking for 3 channels makes the block fit the CV_8UC3 view below, whatever the stream's
        // header says. The reset frees the block the previous view pointed to, so decoded_ is
        // replaced straight after it, with an empty Mat on failure. What decoded() returned
        // earlier must not be read past this point.
        decodedPixels_.reset(qoi_decode(encoded_.get(), encodedSize_, &description, 3));
        decoded_ = decodedPixels_ ? cv::Mat(static_cast<int>(description.height),
                                            static_cast<int>(description.width), CV_8UC3,
                                            decodedPixels_.get())
                                  : cv::Mat();
        return decodedPixels_ != nullptr;
    }
    std::uint64_t encodedBytes() const override { return static_cast<std::uint64_t>(encodedSize_); }
    const cv::Mat& decoded() const override { return decoded_; }
    std::string failure() const override { return "qoi.h refused the image"; }

private:
    MallocBlock encoded_;
    int encodedSize_ = 0;
    MallocBlock decodedPixels_;
    cv::Mat decoded_;  // a view of decodedPixels_
};

} // namespace

std::unique_ptr<Contender> makeReferenceQoiContender() {
    return std::make_unique<ReferenceQoiContender>();
}

} // namespace corval::tool
