#include "c_api/CallGuard.h"

#include <algorithm>
#include <string>

#include "Journal.h"

namespace corval::c_api {

corval_result refuse(const char* function, const char* message, corval_result code) {
    Journal::put(function, message);
    return code;
}

void logException(const char* function, const char* what) noexcept {
    try {
        // OpenCV's texts span lines; a log line must not.
        std::string line = std::string("Exception: ") + what;
        std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        Journal::put(function, line);
    } catch (...) {  // no memory left even for the line: the code tells enough
    }
}

} // namespace corval::c_api
