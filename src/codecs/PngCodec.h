#pragma once

#include "codecs/OpenCvFileCodec.h"

// Shards stored as PNG files.
class PngCodec final : public OpenCvFileCodec {
public:
    PngCodec();
};
