#include "Journal.h"

namespace {

// Made once and never destroyed: a destructor at exit may still log.
const std::string& libraryLogFile() {
    static const std::string* const file = new std::string("DebugMessage/CorvalCodecs.log");
    return *file;
}

} // namespace

// The path stays relative: the logging library takes it against the caller's
// working folder when the line is logged.
void Journal::put(const std::string& function, const std::string& message) {
    put(libraryLogFile(), function, message);
}

Journal& Journal::operator=(const Journal&) = default;
Journal& Journal::operator=(Journal&&) = default;
