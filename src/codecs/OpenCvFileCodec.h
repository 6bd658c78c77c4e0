#pragma once

#include <string_view>

#include "codecs/CorvalCodecInterface.h"

// A shard codec whose payload is a complete image file made by OpenCV's image
// codecs; the concrete classes only name the file format: its extension and
// the signature its files begin with.
class OpenCvFileCodec : public CorvalCodecInterface {
public:
    std::size_t maxSupportedSize() const override;
    bool encode(const cv::Mat& image, CorvalBytes& output) const override;
    bool decode(cv::Mat& target, const CorvalBytes& payload) const override;

private:
    // ".bmp", ".png": the extension handed to cv::imencode.
    virtual const char* extension() const = 0;
    // The first bytes of every file of the format.
    virtual std::string_view signature() const = 0;
};
