#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corval::tool {

inline constexpr std::array<char, 3> kCodecLetters{'q', 'p', 'b'};

// "QOI", "PNG", "BMP", or "unknown".
std::string_view codecName(char letter);

bool isCodecLetter(char letter);

// The letter a container file name asks for: 'q' for "....qrvl" and so on,
// 0 when its last four characters name no codec (the library's own rule).
char codecLetterOfPath(std::string_view path);

// ".qrvl" for 'q'.
std::string containerSuffix(char letter);

} // namespace corval::tool
