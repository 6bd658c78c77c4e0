#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codecs/CodecRegistry.h"

namespace corval::tool {

// The tool's view of the library's codec table (codecTable()): letters as
// chars, names and suffixes as people type them.

// "QOI", "PNG", "BMP", or "unknown".
std::string_view codecLabel(char letter);

bool isCodecLetter(char letter);

// The codec a batch or standard output gets without --codec: the table's first.
char defaultCodecLetter();

// The letter of a codec a user names by its letter or its name in any case
// ("q", "qoi", "QOI"); 0 when neither names a codec.
char codecLetterNamed(std::string_view text);

// The letter a container file name asks for, 0 when it ends in no codec's
// suffix (the library's own rule).
char codecLetterOfPath(std::string_view path);

// ".qrvl" for 'q'.
std::string containerSuffix(char letter);

// ".qrvl, .prvl or .brvl"
std::string containerSuffixList();

// "QOI, PNG and BMP".
std::string codecLabelList();

// The codec whose containers are the smallest: PNG, whose zlib payloads are
// smaller than QOI's on photographs and drawings alike (QOI trades size for
// speed, BMP stores the pixels as they are).
inline constexpr char kSmallestCodecLetter = 'p';

// "qoi (or q), png (or p) or bmp (or b)".
std::string codecChoices();

// Joins items as "a, b or c" (conjunction "or" or "and").
std::string listed(const std::vector<std::string>& items, std::string_view conjunction = "or");

} // namespace corval::tool
