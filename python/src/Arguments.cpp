#include "Arguments.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "ContainerObject.h"
#include "Errors.h"

namespace py = pybind11;

namespace corval::python {

namespace {

struct CodecName {
    char letter;
    std::string_view name;  // as shown to people; matched without case
};

constexpr std::array<CodecName, 3> kCodecs{{{'q', "QOI"}, {'p', "PNG"}, {'b', "BMP"}}};

bool sameWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

char codecLetterOf(const py::handle& codec) {
    if (!py::isinstance<py::str>(codec))
        raiseTypeError("codec must be a str such as 'qoi' or 'q', got " + typeNameOf(codec));
    const std::string given = codec.cast<std::string>();
    for (const CodecName& entry : kCodecs)
        if (given == std::string_view(&entry.letter, 1) || sameWithoutCase(given, entry.name))
            return entry.letter;
    raiseValueError("codec must be 'qoi' ('q'), 'png' ('p') or 'bmp' ('b'), got '" + given + "'");
}

std::string_view codecNameOf(char letter) {
    for (const CodecName& entry : kCodecs)
        if (entry.letter == letter)
            return entry.name;
    return "unknown";
}

char codecLetterOfPath(std::string_view path) {
    if (path.size() < 4 || path.substr(path.size() - 3) != "rvl")
        return 0;
    const char letter = path[path.size() - 4];
    return codecNameOf(letter) == "unknown" ? 0 : letter;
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
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        raiseTypeError("data must be a C-contiguous bytes-like object (bytes, bytearray, "
                       "memoryview, numpy array) or a corval.Container, got " + typeNameOf(data));
    }
    holdsView_ = true;
    bytes_.data = std::shared_ptr<char>(static_cast<char*>(view_.buf), DoNothingDeleter{});
    bytes_.size = static_cast<std::uint64_t>(view_.len);
}

BytesArgument::~BytesArgument() {
    if (holdsView_)
        PyBuffer_Release(&view_);
}

} // namespace corval::python
