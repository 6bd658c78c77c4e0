#pragma once

#include "codecs/OpenCvFileCodec.h"

namespace corval {

// Shards stored as PNG files.
class PngCodec final : public OpenCvFileCodec {
public:
    PngCodec();
};

} // namespace corval
