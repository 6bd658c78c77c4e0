/*
 * Rounds figures and prints documents as one line each.
 */
#include "Json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Text.h"

namespace corval::tool {

Json roundedNumber(double value) {
    if (!std::isfinite(value))
        return nullptr;
    // Printing and rereading drops digits: 0.40123456 becomes 0.401235.
    const double rounded = std::strtod(formatted("%.6g", value).c_str(), nullptr);
    // Below 1e15 the cast to int64_t cannot overflow; 40.0 becomes 40.
    if (std::abs(rounded) < 1e15 && rounded == std::trunc(rounded))
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

void printJson(std::ostream& out, const Json& value) {
    out << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

} // namespace corval::tool
