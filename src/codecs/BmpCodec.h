#pragma once

#include "codecs/OpenCvFileCodec.h"

// Shards stored as BMP files.
class BmpCodec final : public OpenCvFileCodec {
public:
    BmpCodec();
};
