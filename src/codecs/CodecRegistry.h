#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codecs/CorvalCodecInterface.h"

namespace corval {

// What a path without a codec suffix maps to; it names no codec.
inline constexpr std::int32_t kNoCodecLetter = 'x';

// Raw bytes one thread of the codec codes in about 2 ms. Starting a thread of
// the team costs tens of microseconds on an idle machine and milliseconds on
// a busy one, so less work than this does not pay for one more thread.
struct ThreadWorth {
    std::uint64_t encode_bytes;
    std::uint64_t decode_bytes;
};

// One row of the codec table: everything the library, the tool, the tests
// and the fuzzers know of a codec.
struct CodecEntry {
    std::int32_t letter;      // byte 1 of its containers
    std::string_view suffix;  // the last four bytes of its container file names
    std::string_view name;    // "qoi": how a user names it
    std::string_view label;   // "QOI": how messages print it
    CodecPointer (*create)();
    ThreadWorth least_work_per_thread;
    bool releases_copied_payloads;  // encode gives payload pages back as it copies them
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
