#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"

namespace corval::tool {

// One way of turning an image into bytes and back, as the bench times it.
// encode keeps its bytes and decode decodes the kept bytes, so a timed call
// does exactly one of the two jobs.
class Contender {
public:
    virtual ~Contender() = default;

    virtual std::string name() const = 0;
    virtual int threads() const { return 1; }
    // The threads the last encode and decode ran on.
    virtual int encodeTeam() const { return 1; }
    virtual int decodeTeam() const { return 1; }
    // Why this contender cannot take such an image at all; empty if it can.
    virtual std::string inapplicable(const cv::Mat&) const { return {}; }

    virtual bool encode(const cv::Mat& image) = 0;
    virtual bool decode() = 0;
    virtual std::uint64_t encodedBytes() const = 0;
    // The image of the last decode, valid until the next call.
    virtual const cv::Mat& decoded() const = 0;
    // Why the last encode or decode returned false.
    virtual std::string failure() const = 0;
};

// The library, with one codec letter and thread count.
class CorvalContender final : public Contender {
public:
    CorvalContender(char letter, int threads);

    std::string name() const override;
    int threads() const override { return codecs_.params().threads; }
    int encodeTeam() const override { return team(true); }
    int decodeTeam() const override { return team(false); }
    bool encode(const cv::Mat& image) override;
    bool decode() override;
    std::uint64_t encodedBytes() const override { return container_.size; }
    const cv::Mat& decoded() const override { return decoded_; }
    std::string failure() const override { return toString(lastCode_); }

    char letter() const { return static_cast<char>(codecs_.params().codec); }
    // Writes the last container to path.
    CorvalCodecs::ErrorCode save(const std::string& path);

private:
    // The library's own choice for the last container and image.
    int team(bool encoding) const;

    CorvalCodecs codecs_;
    CorvalBytes container_;
    cv::Mat decoded_;
    CorvalCodecs::ErrorCode lastCode_ = CorvalCodecs::Ok;
};

// cv::imencode / cv::imdecode of a PNG file in one call, OpenCV's defaults.
std::unique_ptr<Contender> makeOpenCvPngContender();
// The reference QOI encoder and decoder of qoi.h.
std::unique_ptr<Contender> makeReferenceQoiContender();
// memcpy of the raw pixels both ways: the ceiling.
std::unique_ptr<Contender> makeMemcpyContender();

using ContenderFactory = std::unique_ptr<Contender> (*)();
// The peers measured next to the library, in the order of the table.
inline constexpr ContenderFactory kPeers[] = {makeOpenCvPngContender, makeReferenceQoiContender,
                                              makeMemcpyContender};

} // namespace corval::tool
