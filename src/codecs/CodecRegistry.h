#pragma once

#include <cstdint>

#include "codecs/CorvalCodecInterface.h"

// Codec letters: 'b' (BMP), 'p' (PNG), 'q' (QOI). 'x' is what a path without a
// codec suffix maps to; it names no codec.
inline constexpr std::int32_t kNoCodecLetter = 'x';

// A new codec for the letter, or null when the whole 32-bit value names none.
CodecPointer createCodec(std::int32_t letter);

// 'q', 'p' or 'b' when the path ends in "qrvl", "prvl" or "brvl" (case
// sensitive, last four bytes only), otherwise 'x'.
std::int32_t codecLetterForPath(const char* path);

CodecPointer createCodecForPath(const char* path);
