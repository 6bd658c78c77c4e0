/*
 * Streams JSON text straight to the output, with no document kept in memory. Keys, values and
 * opening brackets first pass through separate(), which decides on a comma from a stack with one
 * flag per open bracket and from whether a key was just written. Brackets must be closed in the
 * reverse of the order they were opened, and a key needs a value after it; neither is checked.
 */
#include "JsonWriter.h"

#include <cmath>

#include "Text.h"

namespace corval::tool {

// In {"a":1,"b":2} the key a finds the flag false and sets it, the value 1 follows its key without
// a comma, and the key b finds the flag true and puts the comma first.
void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasElements_.empty()) {
        if (hasElements_.back())
            out_ << ',';
        hasElements_.back() = true;
    }
}

namespace {

// The length of the well-formed UTF-8 sequence that begins text, or 0: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by 80 to 9F would be an overlong form, ED followed by A0 to BF a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by less than 90 would be overlong, F4 followed by more than 8F beyond
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The size is tested before byte(1) is read, so a sequence cut off by the end of the text
    // gives 0 instead of a read past it.
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

// JSON text is UTF-8: a byte of a file name that is none (a name in another
// encoding) becomes U+FFFD rather than make the document unreadable.
void JsonWriter::quoted(std::string_view text) {
    out_ << '"';
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = utf8SequenceLength(text.substr(at));
            if (length == 0) {
                out_ << "\\ufffd";
            } else {
                out_ << text.substr(at, length);
                at += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"': out_ << "\\\""; break;
        case '\\': out_ << "\\\\"; break;
        case '\n': out_ << "\\n"; break;
        case '\t': out_ << "\\t"; break;
        case '\r': out_ << "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out_ << formatted("\\u%04x", static_cast<unsigned>(c));
            else
                out_ << c;
        }
    }
    out_ << '"';
}

JsonWriter& JsonWriter::open(char bracket) {
    // The comma belongs to the enclosing level, so it is settled before the new level is pushed.
    separate();
    out_ << bracket;
    hasElements_.push_back(false);
    return *this;
}

// The document ends with a line break once its outermost bracket closes.
JsonWriter& JsonWriter::close(char bracket) {
    hasElements_.pop_back();
    out_ << bracket;
    if (hasElements_.empty())
        out_ << '\n';
    return *this;
}

JsonWriter& JsonWriter::beginObject() { return open('{'); }

JsonWriter& JsonWriter::endObject() { return close('}'); }

JsonWriter& JsonWriter::beginArray() { return open('['); }

JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    quoted(name);
    out_ << ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    quoted(text);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    out_ << value;
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    separate();
    // JSON has no notation for infinity or NaN.
    if (std::isfinite(value))
        out_ << formatted("%.6g", value);
    else
        out_ << "null";
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ << (value ? "true" : "false");
    return *this;
}

} // namespace corval::tool
