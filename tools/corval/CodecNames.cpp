#include "CodecNames.h"

#include <algorithm>

namespace corval::tool {

std::string_view codecName(char letter) {
    switch (letter) {
    case 'q': return "QOI";
    case 'p': return "PNG";
    case 'b': return "BMP";
    default: return "unknown";
    }
}

bool isCodecLetter(char letter) {
    return std::find(kCodecLetters.begin(), kCodecLetters.end(), letter) != kCodecLetters.end();
}

char codecLetterOfPath(std::string_view path) {
    if (path.size() < 4 || path.substr(path.size() - 3) != "rvl")
        return 0;
    const char letter = path[path.size() - 4];
    return isCodecLetter(letter) ? letter : 0;
}

std::string containerSuffix(char letter) {
    return std::string(".") + letter + "rvl";
}

} // namespace corval::tool
