#pragma once

#include "codecs/OpenCvFileCodec.h"

namespace corval {

// Shards stored as BMP files.
class BmpCodec final : public OpenCvFileCodec {
public:
    BmpCodec();
};

} // namespace corval
