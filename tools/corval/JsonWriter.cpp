#include "JsonWriter.h"

#include <cmath>

#include "Text.h"

namespace corval::tool {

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

void JsonWriter::quoted(std::string_view text) {
    out_ << '"';
    for (const char c : text) {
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
