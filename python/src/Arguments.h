#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "CorvalCodecs.h"

namespace corval::python {

// The codec letter for "q", "qoi", "QOI", ...; ValueError naming the accepted
// values for anything else, TypeError for a non-string.
char codecLetterOf(const pybind11::handle& codec);

// "QOI" for 'q'; "unknown" for a letter that names no codec.
std::string_view codecLabelOf(std::int32_t letter);

// The letter a container path's suffix names ('q' for "....qrvl"), or 0.
char codecLetterOfPath(std::string_view path);

// A str, bytes or os.PathLike path as the library takes it, in the file
// system's encoding; ValueError for an embedded NUL, which would cut it short.
std::string pathOf(const pybind11::handle& path);

// The bytes of a corval.Container, or of any C-contiguous bytes-like object
// without a copy (a view the library does not release). Holds the object's
// buffer until destroyed; construct and destroy it with the GIL held.
class BytesArgument {
public:
    explicit BytesArgument(const pybind11::handle& data);
    ~BytesArgument();
    BytesArgument(const BytesArgument&) = delete;
    BytesArgument& operator=(const BytesArgument&) = delete;

    const CorvalBytes& bytes() const noexcept { return bytes_; }

private:
    Py_buffer view_{};
    bool holdsView_ = false;
    CorvalBytes bytes_;
};

} // namespace corval::python
