#include "Journal.h"

void Journal::put(const std::string& function, const std::string& message) {
    // Made once and never destroyed: a destructor at exit may still log.
    static const std::string* const log_file = new std::string("DebugMessage/CorvalCodecs.log");
    put(*log_file, function, message);
}

Journal& Journal::operator=(const Journal&) = default;
Journal& Journal::operator=(Journal&&) = default;
