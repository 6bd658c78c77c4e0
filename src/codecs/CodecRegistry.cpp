#include "codecs/CodecRegistry.h"

#include <cstring>

#include "codecs/BmpCodec.h"
#include "codecs/PngCodec.h"
#include "codecs/QoiCodec.h"

namespace {

struct CodecEntry {
    std::int32_t letter;
    const char* suffix;
    CodecPointer (*create)();
};

// The only place that knows the concrete codecs.
constexpr CodecEntry kCodecs[] = {
    {'q', "qrvl", createQoiCodec},
    {'p', "prvl", []() -> CodecPointer { return std::make_unique<PngCodec>(); }},
    {'b', "brvl", []() -> CodecPointer { return std::make_unique<BmpCodec>(); }},
};

} // namespace

CodecPointer createCodec(std::int32_t letter) {
    for (const CodecEntry& entry : kCodecs)
        if (entry.letter == letter && entry.create)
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
