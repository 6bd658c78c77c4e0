#include "Journal.h"

void Journal::put(const std::string& function, const std::string& message) {
    put("DebugMessage/CorvalCodecs.log", function, message);
}

Journal& Journal::operator=(const Journal&) = default;
Journal& Journal::operator=(Journal&&) = default;
