/*
 * Turns a Python caller's arguments (a codec, a path, some data) into the plain values the C++
 * side works with, or raises a Python error that says what was wrong. A given codec is matched
 * against the same table that supplies the names listed in the error text. BytesArgument presents
 * data as one block: a Container supplies its own buffer, other objects lend a view that the
 * destructor gives back.
 */
#include "Arguments.h"

#include <algorithm>
#include <cctype>

#include "ContainerObject.h"
#include "codecs/CodecRegistry.h"
#include "Errors.h"

namespace py = pybind11;

namespace corval::python {

namespace {

bool sameWithoutCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string acceptedCodecs() {
    std::string text;
    const auto table = codecTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // With three entries the text reads 'a' ('x'), 'b' ('y') or 'c' ('z'): a comma between
        // entries, "or" before the last.
        text += i == 0 ? "" : i + 1 == table.size() ? " or " : ", ";
        text.append("'").append(table[i].name).append("' ('");
        text.push_back(static_cast<char>(table[i].letter));
        text.append("')");
    }
    return text;
}

// Why data gave no bytes in one block: it has no bytes, or they are strided
// (TypeError naming what is taken), or the object's own reason, such as a
// closed mmap or a released memoryview, raised as the object gives it.
[[noreturn]] void raiseUnreadable(const py::handle& data) {
    PyErr_Clear();
    if (PyObject_CheckBuffer(data.ptr())) {
        Py_buffer strided;
        if (PyObject_GetBuffer(data.ptr(), &strided, PyBUF_STRIDED_RO) != 0)
            throw py::error_already_set();
        // The strided view was only a test; while one is held, a bytearray, for example, cannot be
        // resized.
        PyBuffer_Release(&strided);
    }
    raiseTypeError("data must be a C-contiguous bytes-like object (bytes, bytearray, "
                   "memoryview, numpy array) or a corval.Container, got " + typeNameOf(data));
}

} // namespace

char codecLetterOf(const py::handle& codec) {
    if (!py::isinstance<py::str>(codec))
        raiseTypeError("codec must be a str such as 'qoi' or 'q', got " + typeNameOf(codec));
    const std::string given = codec.cast<std::string>();
    // The letter must match exactly but the name in any case, so 'QOI' matches the name 'qoi'.
    for (const CodecEntry& entry : codecTable())
        if ((given.size() == 1 && given[0] == entry.letter) || sameWithoutCase(given, entry.name))
            return static_cast<char>(entry.letter);
    raiseValueError("codec must be " + acceptedCodecs() + ", got '" + given + "'");
}

std::string_view codecLabelOf(std::int32_t letter) {
    const CodecEntry* entry = codecByLetter(letter);
    return entry ? entry->label : "unknown";
}

char codecLetterOfPath(std::string_view path) {
    const CodecEntry* entry = codecForPath(path);
    return entry ? static_cast<char>(entry->letter) : 0;
}

std::string pathOf(const py::handle& path) {
    const py::object os = py::module_::import("os");
    if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) &&
        !py::hasattr(path, "__fspath__"))
        raiseTypeError("path must be a str, bytes or os.PathLike, got " + typeNameOf(path));
    const std::string encoded = os.attr("fsencode")(path).cast<std::string>();
    if (encoded.find('\0') != std::string::npos)
        raiseValueError("path contains a NUL character");
    return encoded;
}

BytesArgument::BytesArgument(const py::handle& data) {
    if (const Container* container = containerOrNull(data)) {
        bytes_ = container->bytes();
        return;
    }
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0)
        raiseUnreadable(data);
    // Set only once the request has succeeded, so the destructor never releases a view that was
    // not taken.
    holdsView_ = true;
    // This pointer borrows view_.buf, so a copy of bytes_ must not be used after this object is
    // destroyed.
    bytes_.data = std::shared_ptr<char>(static_cast<char*>(view_.buf), DoNothingDeleter{});
    bytes_.size = static_cast<std::uint64_t>(view_.len);
}

BytesArgument::~BytesArgument() {
    if (holdsView_)
        PyBuffer_Release(&view_);
}

} // namespace corval::python
