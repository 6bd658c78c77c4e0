#include "Errors.h"

namespace py = pybind11;

namespace corval::python {

void raiseError(CorvalCodecs::ErrorCode code, const std::string& reason) {
    // The classes live in Python (corval/_errors.py), where they read naturally.
    // Reasons quote paths, which need not be UTF-8 on every system.
    const auto text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        reason.data(), static_cast<py::ssize_t>(reason.size()), "backslashreplace"));
    if (!text)
        throw py::error_already_set();
    const py::object error = py::module_::import("corval._errors")
                                 .attr("error_for")(static_cast<int>(code), text);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raiseTypeError(const std::string& message) { throw py::type_error(message); }

void raiseValueError(const std::string& message) { throw py::value_error(message); }

std::string typeNameOf(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

} // namespace corval::python
