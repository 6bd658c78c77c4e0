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

constexpr std::uint64_t kMiB = 1024 * 1024;

constexpr ThreadWorth work(std::uint64_t encode_bytes, std::uint64_t decode_bytes) {
    return {.encode_bytes = encode_bytes, .decode_bytes = decode_bytes};
}

// The only place that knows the concrete codecs. The least work per thread,
// raw bytes to encode and to decode, is about 2 ms of one thread's work on
// photographs (bench/latency on a 15-core EPYC, one thread: QOI 510 MB/s
// encode and 670 decode, PNG 95 and 150, BMP 4 GB/s decode). PNG encode
// takes 256 KiB, not 190: each of its threads also holds zlib's state of
// about 256 KiB, which on a 640 x 480 photo took the call from 1.8 to 2.3
// times the raw bytes on five threads.
// Encode gives a payload's pages back as it copies them into the container
// where holding both would take it past its memory bound (QOI of gray photos);
// the pages then have to be faulted in again by the next call, which made BMP
// encode, whose payloads are always its image's size, 3 to 4 times slower.
// BMP keeps speed over memory.
constexpr CodecEntry kCodecs[] = {
    {'q', "qrvl", "qoi", "QOI", makeCodec<QoiCodec>, work(kMiB, kMiB), true},
    {'p', "prvl", "png", "PNG", makeCodec<PngCodec>, work(kMiB / 4, kMiB / 4), true},
    {'b', "brvl", "bmp", "BMP", makeCodec<BmpCodec>, work(4 * kMiB, 4 * kMiB), false},
};

template <class Matches>
const CodecEntry* firstCodec(Matches matches) {
    const auto* found = std::find_if(std::begin(kCodecs), std::end(kCodecs), matches);
    return found == std::end(kCodecs) ? nullptr : found;
}

} // namespace

std::span<const CodecEntry> codecTable() { return kCodecs; }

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

CodecPointer createCodecForPath(const char* path) { return createCodec(codecLetterForPath(path)); }

} // namespace corval
