#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codecs/CorvalCodecInterface.h"

namespace corval {

// What a path without a codec suffix maps to; it names no codec.
inline constexpr std::int32_t kNoCodecLetter = 'x';

// One row of the codec table: what a codec is, for the library, the tool, the
// tests and the fuzzers. How a codec's shards are scheduled and held is the
// engine's policy, which it looks up by letter.
struct CodecEntry {
    std::int32_t letter;      // byte 1 of its containers
    std::string_view suffix;  // the last four bytes of its container file names
    std::string_view name;    // "qoi": how a user names it
    std::string_view label;   // "QOI": how messages print it
    CodecPointer (*create)();
};

// Every codec, in the order the tool lists them.
std::span<const CodecEntry> codecTable();

// The row of a letter (the whole 32-bit value is compared), a name, or the
// suffix a path ends in (case sensitive, last four bytes only); null for none.
const CodecEntry* codecByLetter(std::int32_t letter);
const CodecEntry* codecByName(std::string_view name);
const CodecEntry* codecForPath(std::string_view path);

// A new codec for the letter, or null when the whole 32-bit value names none.
CodecPointer createCodec(std::int32_t letter);

// The letter the path's suffix names, otherwise kNoCodecLetter.
std::int32_t codecLetterForPath(const char* path);

CodecPointer createCodecForPath(const char* path);

} // namespace corval
