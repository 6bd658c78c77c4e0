#pragma once

#include <ostream>

#include <nlohmann/json_fwd.hpp>

namespace corval::tool {

// The tool's JSON documents: objects keep their keys in the order they were
// added, the order scripts and people have always read them in.
using Json = nlohmann::ordered_json;

// A measured figure (a ratio, MB/s) to six significant digits, a whole one
// as an integer, a non-finite one as null: no more digits than the figure
// holds.
Json roundedNumber(double value);

// value as one compact line. JSON text is UTF-8: a byte of a file name that
// is none (a name in another encoding) becomes U+FFFD rather than make the
// document unreadable.
void printJson(std::ostream& out, const Json& value);

} // namespace corval::tool
