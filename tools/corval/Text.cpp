/*
 * Builds the small pieces of text that the commands print: numbers, sizes, percentages and
 * complaint lines. The functions keep no state and return new strings; complain() alone writes, to
 * standard error.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <iostream>

namespace corval::tool {

std::string formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    // The first pass writes nothing and returns the length. It uses up its argument list, hence
    // the copy for it.
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0u, '\0');
    // The extra 1 makes room for the terminator, which lands on the string's own. A failed
    // measurement leaves text empty.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

std::string groupedDigits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so inserted commas do not shift the places still to come: "4123456"
    // gets one at 4, then at 1, and stops at -2. The index is signed for that last step.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

std::string geometry(int cols, int rows, int channels) {
    return formatted("%d x %d x %d", cols, rows, channels);
}

std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0)
        return "-";
    return formatted("%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// A message of breaks and spaces alone finds npos, and npos + 1 is 0, so nothing of it is kept.
std::string complaintLine(std::string_view message) {
    // OpenCV's exception texts end in, and may hold, line breaks.
    std::string line(message.substr(0, message.find_last_not_of("\n ") + 1));
    std::replace(line.begin(), line.end(), '\n', ' ');
    return "corval: " + line + '\n';
}

void complain(std::string_view message) { std::cerr << complaintLine(message); }

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // std::tolower is undefined for negative values, which a plain char may hold, so each byte
    // passes as unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace corval::tool
