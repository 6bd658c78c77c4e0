#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>

namespace corval {

// A codec letter as a log line may show it: a printable ASCII character as
// itself, any other byte as "\xNN", so a stray NUL or line feed can neither
// cut nor split the line.
inline std::string printableLetter(std::int32_t letter) {
    const auto byte = static_cast<unsigned char>(letter & 0xFF);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string(1, static_cast<char>(byte));
    static constexpr char kHex[] = "0123456789abcdef";
    return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

// A number's decimal digits, added to a line without a string of their own.
template <std::integral Number>
void appendNumber(std::string& text, Number number) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace corval
