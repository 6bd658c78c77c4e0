/*
 * Finds codecs in one constant table by letter, name or path suffix and builds them through the
 * factory in the entry. The lookups share a linear search in which the first match wins. Creation
 * from a path first reduces it to a letter, then takes the same route as creation by letter.
 */
#include "codecs/CodecRegistry.h"

#include <algorithm>

#include "codecs/BmpCodec.h"
#include "codecs/PngCodec.h"
#include "codecs/QoiCodec.h"

namespace corval {

namespace {

template <class Codec>
CodecPointer makeCodec() {
    return std::make_unique<Codec>();
}

// The only place that knows the concrete codecs.
constexpr CodecEntry kCodecs[] = {
    {'q', "qrvl", "qoi", "QOI", makeCodec<QoiCodec>},
    {'p', "prvl", "png", "PNG", makeCodec<PngCodec>},
    {'b', "brvl", "bmp", "BMP", makeCodec<BmpCodec>},
};

template <class Matches>
const CodecEntry* firstCodec(Matches matches) {
    // The result points into the static table, so it stays valid and is not the caller's to free.
    const auto* found = std::find_if(std::begin(kCodecs), std::end(kCodecs), matches);
    return found == std::end(kCodecs) ? nullptr : found;
}

} // namespace

std::span<const CodecEntry> codecTable() { return kCodecs; }

// The whole 32-bit value is compared, so 369 does not pass for 'q' (113) although their low bytes
// agree.
const CodecEntry* codecByLetter(std::int32_t letter) {
    return firstCodec([letter](const CodecEntry& entry) { return entry.letter == letter; });
}

const CodecEntry* codecByName(std::string_view name) {
    return firstCodec([name](const CodecEntry& entry) { return entry.name == name; });
}

const CodecEntry* codecForPath(std::string_view path) {
    return firstCodec([path](const CodecEntry& entry) { return path.ends_with(entry.suffix); });
}

CodecPointer createCodec(std::int32_t letter) {
    const CodecEntry* entry = codecByLetter(letter);
    return entry ? entry->create() : nullptr;
}

std::int32_t codecLetterForPath(const char* path) {
    const CodecEntry* entry = path ? codecForPath(path) : nullptr;
    return entry ? entry->letter : kNoCodecLetter;
}

// A null or unmatched path becomes kNoCodecLetter, which must stay unused in the table for this to
// give null.
CodecPointer createCodecForPath(const char* path) { return createCodec(codecLetterForPath(path)); }

} // namespace corval
