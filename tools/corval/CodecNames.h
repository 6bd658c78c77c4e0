#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corval::tool {

// One codec as the tool shows it.
struct ToolCodec {
    char letter;              // byte 1 of its containers: 'q'
    std::string_view suffix;  // its container file names end in it: "qrvl"
    std::string_view name;    // how a user names it: "qoi"
    std::string_view label;   // how messages print it: "QOI"
};

// Every codec, in the order the tool lists them.
const std::vector<ToolCodec>& toolCodecs();

// "QOI", "PNG", "BMP", or "unknown".
std::string_view codecLabel(char letter);

bool isCodecLetter(char letter);

// The letter of a codec a user names by its letter or its name ("q", "qoi",
// "QOI"); 0 when neither names a codec.
char codecLetterNamed(std::string_view text);

// The letter a container file name asks for: 'q' for "....qrvl" and so on,
// 0 when its last four characters name no codec (the library's own rule).
char codecLetterOfPath(std::string_view path);

// ".qrvl" for 'q'.
std::string containerSuffix(char letter);

// ".qrvl, .prvl or .brvl"
std::string containerSuffixList();

// "qoi (or q), png (or p) or bmp (or b)".
std::string codecChoices();

// Joins items as "a, b or c" (conjunction "or" or "and").
std::string listed(const std::vector<std::string>& items, std::string_view conjunction = "or");

} // namespace corval::tool
