/*
 * Puts the library, OpenCV's PNG coder and a plain memory copy behind one interface so that they
 * can be timed alike. In each, encode fills a buffer the object owns and decode turns that buffer
 * into the object's decoded image, so encode has to come first. Both are members and stay with the
 * object between calls.
 */
#include "Contenders.h"

#include <cstring>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "CodecNames.h"
#include "FileChecks.h"
#include "LogFolder.h"
#include "container/ContainerReader.h"
#include "engine/TeamSize.h"

namespace corval::tool {

CorvalContender::CorvalContender(char letter, int threads) : codecs_({letter, threads}) {}

std::string CorvalContender::name() const { return "corval " + std::string(codecLabel(letter())); }

bool CorvalContender::encode(const cv::Mat& image) {
    lastCode_ = codecs_.encode(image, container_);
    return lastCode_ == CorvalCodecs::Ok;
}

bool CorvalContender::decode() {
    lastCode_ = codecs_.decode(decoded_, container_);
    return lastCode_ == CorvalCodecs::Ok;
}

// Works the thread count out afterwards from the kept container's geometry and shard count; a
// container the reader refuses counts as one thread. The least bytes per thread are looked up by
// direction, so the encode and decode teams may differ.
int CorvalContender::team(bool encoding) const {
    const ContainerReading reading = readContainer(container_.data.get(), container_.size);
    if (!reading.ok())
        return 1;
    const ContainerLayout& layout = reading.layout;
    // Widened before multiplying: 50000 x 50000 pixels with 3 channels are 7500000000 bytes, more
    // than 32 bits hold.
    const std::uint64_t raw_bytes = std::uint64_t{static_cast<std::uint64_t>(layout.cols)} *
                                    static_cast<std::uint64_t>(layout.rows) *
                                    static_cast<std::uint64_t>(layout.channels);
    return teamSize({
        .requested = codecs_.params().threads,
        .shards = static_cast<std::int32_t>(layout.shards.size()),
        .raw_bytes = raw_bytes,
        .bytes_per_thread = leastBytesPerThread(letter(), encoding),
    });
}

// Leaves lastCode_ alone, so failure() does not describe a failed save; only the returned code
// does.
CorvalCodecs::ErrorCode CorvalContender::save(const std::string& path) {
    return codecs_.save(onDisk(path).c_str(), container_);
}

namespace {

class OpenCvPngContender final : public Contender {
public:
    std::string name() const override { return "OpenCV PNG"; }
    bool encode(const cv::Mat& image) override { return cv::imencode(".png", image, file_); }
    bool decode() override {
        // The default flag would turn a one-channel image into three channels, and it would no
        // longer match the original.
        decoded_ = cv::imdecode(file_, cv::IMREAD_UNCHANGED);
        return !decoded_.empty();
    }
    std::uint64_t encodedBytes() const override { return file_.size(); }
    const cv::Mat& decoded() const override { return decoded_; }
    std::string failure() const override { return "OpenCV could not code the image"; }

private:
    std::vector<uchar> file_;
    cv::Mat decoded_;
};

class MemcpyContender final : public Contender {
public:
    std::string name() const override { return "memcpy"; }
    bool encode(const cv::Mat& image) override {
        bytes_.resize(image.total() * image.elemSize());
        // One copy for the whole image, which requires its rows to lie in memory without gaps.
        std::memcpy(bytes_.data(), image.data, bytes_.size());
        decoded_.create(image.size(), image.type());  // allocated once, outside the timing
        return true;
    }
    // Depends on encode having sized both buffers to the same byte count.
    bool decode() override {
        std::memcpy(decoded_.data, bytes_.data(), bytes_.size());
        return true;
    }
    std::uint64_t encodedBytes() const override { return bytes_.size(); }
    const cv::Mat& decoded() const override { return decoded_; }
    std::string failure() const override { return {}; }

private:
    std::vector<uchar> bytes_;
    cv::Mat decoded_;
};

} // namespace

std::unique_ptr<Contender> makeOpenCvPngContender() {
    return std::make_unique<OpenCvPngContender>();
}

std::unique_ptr<Contender> makeMemcpyContender() { return std::make_unique<MemcpyContender>(); }

} // namespace corval::tool
