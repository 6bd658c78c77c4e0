#include "codecs/CodecRegistry.h"

#include <cstring>

#include "codecs/BmpCodec.h"
#include "codecs/PngCodec.h"
#include "codecs/QoiCodec.h"

namespace {

template <class Codec>
CodecPointer makeCodec() {
    return std::make_unique<Codec>();
}

struct CodecEntry {
    std::int32_t letter;
    const char* suffix;
    CodecPointer (*create)();
};

// The only place that knows the concrete codecs.
constexpr CodecEntry kCodecs[] = {
    {'q', "qrvl", makeCodec<QoiCodec>},
    {'p', "prvl", makeCodec<PngCodec>},
    {'b', "brvl", makeCodec<BmpCodec>},
};

} // namespace

CodecPointer createCodec(std::int32_t letter) {
    for (const CodecEntry& entry : kCodecs)
        if (entry.letter == letter)
            return entry.create();
    return nullptr;
}

std::int32_t codecLetterForPath(const char* path) {
    const std::size_t length = path ? std::strlen(path) : 0;
    for (const CodecEntry& entry : kCodecs)
        if (length >= 4 && std::memcmp(path + length - 4, entry.suffix, 4) == 0)
            return entry.letter;
    return kNoCodecLetter;
}

CodecPointer createCodecForPath(const char* path) { return createCodec(codecLetterForPath(path)); }
