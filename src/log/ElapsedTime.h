#pragma once

#include <chrono>
#include <string>

namespace corval {

// "End. Spend time: <whole milliseconds, truncated>ms", the closing line of
// every timed operation.
inline std::string spendTimeMessage(std::chrono::steady_clock::time_point start,
                                    std::chrono::steady_clock::time_point finish) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(finish - start);
    return "End. Spend time: " + std::to_string(static_cast<long long>(millis.count())) + "ms";
}

} // namespace corval
