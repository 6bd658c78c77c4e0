#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "CorvalCodecs.h"

namespace corval::python {

// Raises the corval.Error subclass named after code (corval.DecodeError for
// DecodeError, ...) with reason as its one-line message. Needs the GIL.
[[noreturn]] void raiseError(CorvalCodecs::ErrorCode code, const std::string& reason);

// Raises TypeError or ValueError, for arguments refused before the library is called.
[[noreturn]] void raiseTypeError(const std::string& message);
[[noreturn]] void raiseValueError(const std::string& message);

// "float32", "list": what a person would call the type of what they passed.
std::string typeNameOf(const pybind11::handle& object);

} // namespace corval::python
