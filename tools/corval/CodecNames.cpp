/*
 * Translates between codec letters, typed names, file suffixes and entries of the library's codec
 * table. Single lookups go through codecOf and letterOf, which carry "no such codec" as a null
 * entry on one side and as letter 0 on the other. The list builders walk codecTable() and let
 * listed join the pieces, so the messages follow the table's content and order.
 */
#include "CodecNames.h"

#include "Text.h"

namespace corval::tool {

namespace {

const CodecEntry* codecOf(char letter) { return codecByLetter(static_cast<signed char>(letter)); }

char letterOf(const CodecEntry* codec) { return codec ? static_cast<char>(codec->letter) : 0; }

// Appended rather than "." + suffix, which GCC 12 takes in Release builds for
// an overlapping copy (a false -Wrestrict); text + "literal" is not affected.
std::string dotted(std::string_view suffix) { return std::string(".").append(suffix); }

} // namespace

std::string_view codecLabel(char letter) {
    const CodecEntry* codec = codecOf(letter);
    return codec ? codec->label : "unknown";
}

bool isCodecLetter(char letter) { return codecOf(letter) != nullptr; }

// Relies on a table with at least one entry, since front() has nothing to return otherwise.
char defaultCodecLetter() { return letterOf(&codecTable().front()); }

char codecLetterNamed(std::string_view text) {
    // The letter is tried exactly as typed; a single character that is no codec letter still goes
    // on to the name lookup.
    if (text.size() == 1 && isCodecLetter(text.front()))
        return text.front();
    return letterOf(codecByName(lowerCase(text)));
}

char codecLetterOfPath(std::string_view path) { return letterOf(codecForPath(path)); }

std::string containerSuffix(char letter) {
    const CodecEntry* codec = codecOf(letter);
    return codec ? dotted(codec->suffix) : std::string();
}

std::string containerSuffixList() {
    std::vector<std::string> suffixes;
    for (const CodecEntry& codec : codecTable())
        suffixes.push_back(dotted(codec.suffix));
    return listed(suffixes);
}

std::string codecLabelList() {
    std::vector<std::string> labels;
    for (const CodecEntry& codec : codecTable())
        labels.emplace_back(codec.label);
    return listed(labels, "and");
}

std::string codecChoices() {
    std::vector<std::string> choices;
    for (const CodecEntry& codec : codecTable())
        choices.push_back(std::string(codec.name) + " (or " + letterOf(&codec) + ")");
    return listed(choices);
}

std::string listed(const std::vector<std::string>& items, std::string_view conjunction) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For "a", "b", "c" the comma goes in at i = 1 and the conjunction at i = 2, giving "a, b
        // or c"; two items give "a or b", and one stands alone.
        if (i > 0 && i + 1 == items.size())
            text.append(" ").append(conjunction).append(" ");
        else if (i > 0)
            text.append(", ");
        text += items[i];
    }
    return text;
}

} // namespace corval::tool
