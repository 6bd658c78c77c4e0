#include "CodecNames.h"

#include <algorithm>
#include <cctype>

namespace corval::tool {

namespace {

const ToolCodec* findCodec(bool (*matches)(const ToolCodec&, std::string_view),
                           std::string_view key) {
    const auto& codecs = toolCodecs();
    const auto found = std::find_if(codecs.begin(), codecs.end(),
                                    [&](const ToolCodec& codec) { return matches(codec, key); });
    return found == codecs.end() ? nullptr : &*found;
}

bool sameLetter(const ToolCodec& codec, std::string_view key) {
    return key.size() == 1 && key.front() == codec.letter;
}

bool sameNameIgnoringCase(const ToolCodec& codec, std::string_view key) {
    return std::equal(codec.name.begin(), codec.name.end(), key.begin(), key.end(),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

bool endsInSuffix(const ToolCodec& codec, std::string_view path) {
    return path.ends_with(codec.suffix);
}

} // namespace

const std::vector<ToolCodec>& toolCodecs() {
    static const std::vector<ToolCodec> codecs{
        {'q', "qrvl", "qoi", "QOI"},
        {'p', "prvl", "png", "PNG"},
        {'b', "brvl", "bmp", "BMP"},
    };
    return codecs;
}

std::string_view codecLabel(char letter) {
    const ToolCodec* codec = findCodec(sameLetter, std::string_view(&letter, 1));
    return codec ? codec->label : "unknown";
}

bool isCodecLetter(char letter) {
    return findCodec(sameLetter, std::string_view(&letter, 1)) != nullptr;
}

char codecLetterNamed(std::string_view text) {
    if (const ToolCodec* codec = findCodec(sameLetter, text))
        return codec->letter;
    const ToolCodec* codec = findCodec(sameNameIgnoringCase, text);
    return codec ? codec->letter : 0;
}

char codecLetterOfPath(std::string_view path) {
    const ToolCodec* codec = findCodec(endsInSuffix, path);
    return codec ? codec->letter : 0;
}

std::string containerSuffix(char letter) {
    const ToolCodec* codec = findCodec(sameLetter, std::string_view(&letter, 1));
    return codec ? "." + std::string(codec->suffix) : std::string();
}

std::string containerSuffixList() {
    std::vector<std::string> suffixes;
    for (const ToolCodec& codec : toolCodecs())
        suffixes.push_back("." + std::string(codec.suffix));
    return listed(suffixes);
}

std::string codecChoices() {
    std::vector<std::string> choices;
    for (const ToolCodec& codec : toolCodecs())
        choices.push_back(std::string(codec.name) + " (or " + codec.letter + ")");
    return listed(choices);
}

std::string listed(const std::vector<std::string>& items, std::string_view conjunction) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " " + std::string(conjunction) + " " : ", ";
        text += items[i];
    }
    return text;
}

} // namespace corval::tool
