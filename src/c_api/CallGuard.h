#pragma once

#include <exception>

#include "corval.h"

namespace corval::c_api {

// Logs why a C function refused its arguments, under the C++ operation's
// name, and returns its code.
corval_result refuse(const char* function, const char* message, corval_result code);

// Logs an exception that reached a C function, on one line; never throws.
void logException(const char* function, const char* what) noexcept;

// Runs call (the C++ operation behind a C function) so that no exception
// leaves it: an exception is logged and becomes failure.
template <class Call>
corval_result guarded(const char* function, corval_result failure, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::exception& error) {
        logException(function, error.what());
    } catch (...) {
        logException(function, "of an unknown type");
    }
    return failure;
}

} // namespace corval::c_api
