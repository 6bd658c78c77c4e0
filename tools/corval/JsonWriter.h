#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace corval::tool {

// Writes one compact JSON document, placing the commas itself:
//   json.beginObject().key("cols").integer(640).endObject();
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& number(double value);  // non-finite values become null
    JsonWriter& boolean(bool value);

private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void separate();
    void quoted(std::string_view text);

    std::ostream& out_;
    std::vector<bool> hasElements_;  // one entry per open object or array
    bool afterKey_ = false;
};

} // namespace corval::tool
