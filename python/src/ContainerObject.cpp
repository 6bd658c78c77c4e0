/*
 * Binds the Python class that owns a container's bytes and keeps its instances tied to a header
 * that was read without a problem. Container's constructor is the gate: bytes from the encoder, a
 * file or a pickle pass through layoutOf there, and the stored layout then answers the properties
 * without another read. bindContainer registers the class, blocks direct construction, and adds
 * the factory that pickles call.
 */
#include "ContainerObject.h"

#include <string>

#include "Arguments.h"
#include "ContainerInfo.h"
#include "Errors.h"

namespace py = pybind11;

namespace corval::python {

namespace {

// Rows come first, as numpy orders them, while summary() puts columns first: an image 640 wide and
// 480 high has shape (480, 640, 3), or (480, 640) with one channel.
py::tuple shapeOf(const ContainerLayout& layout) {
    if (layout.channels == 1)
        return py::make_tuple(layout.rows, layout.cols);
    return py::make_tuple(layout.rows, layout.cols, layout.channels);
}

std::string reprOf(const Container& container) {
    return "<corval.Container " + container.summary() + ", " +
           std::to_string(container.bytes().size) + " bytes>";
}

CorvalBytes copiedBytes(const py::bytes& data) {
    const std::string_view view = data;
    CorvalBytes bytes;
    // The array deleter is required: a shared_ptr<char> would otherwise free the block with delete
    // instead of delete[].
    bytes.data = std::shared_ptr<char>(new char[view.size()], std::default_delete<char[]>());
    std::copy(view.begin(), view.end(), bytes.data.get());
    bytes.size = view.size();
    return bytes;
}

constexpr const char* kNoEmptyContainer =
    "corval.Container cannot be made directly; corval.encode and corval.load make one";

// A tp_new slot reports failure by setting the Python error and returning null; a C++ exception
// must not pass through it.
PyObject* refuseToMakeOne(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, kNoEmptyContainer);
    return nullptr;
}

// Only the module makes Containers (encode, load, unpickling); one that
// __new__ alone made would hold no buffer. The type's own slot refuses
// Container(), the unpickler's NEWOBJ, and the base class's __new__ called
// on it; the attribute gives Container.__new__ the same message.
void refuseEmptyContainers(py::class_<Container>& type) {
    type.def_static("__new__", [](const py::args&, const py::kwargs&) -> py::object {
        raiseTypeError(kNoEmptyContainer);
    });
    // Assigning __new__ above makes CPython update tp_new itself, so the slot is written
    // afterwards. Containers returned from C++ still work, because pybind11 allocates their
    // instances without tp_new.
    auto* slots = reinterpret_cast<PyTypeObject*>(type.ptr());
    slots->tp_new = refuseToMakeOne;
    // The slot was changed behind the type's back, so cached lookups on it have to be dropped.
    PyType_Modified(slots);
}

} // namespace

Container::Container(CorvalBytes bytes) : bytes_(std::move(bytes)) {
    std::string problem;
    // Reads bytes_, not the parameter, which has been moved from by now. If the check fails, the
    // exception leaves no Container behind.
    layout_ = layoutOf(bytes_, problem);
    if (!problem.empty())
        raiseError(CorvalCodecs::DecodeError, problem);
}

std::string Container::summary() const {
    return std::string(codecLabelOf(layout_.codec_letter)) + " " + std::to_string(layout_.cols) +
           " x " + std::to_string(layout_.rows) + " x " + std::to_string(layout_.channels) + ", " +
           std::to_string(layout_.shards.size()) + " shards";
}

// The pointer looks into the Python object and is valid only while that object is alive.
const Container* containerOrNull(const py::handle& object) {
    if (!py::isinstance<Container>(object))
        return nullptr;
    return &object.cast<const Container&>();
}

void bindContainer(py::module_& module) {
    auto type = py::class_<Container>(module, "Container", py::buffer_protocol(), R"doc(
A container made by corval.encode or read by corval.load.

Its bytes are the library's own buffer, shared without a copy through the
buffer protocol: bytes(c), memoryview(c), numpy.frombuffer(c, numpy.uint8),
file.write(c). They are read-only. len(c) is their number.
)doc")
        .def_buffer([](const Container& self) {
            // One dimension of unsigned bytes with stride 1; the final true marks the buffer
            // read-only, so consumers cannot alter bytes that layout_ was read from.
            return py::buffer_info(self.bytes().data.get(), 1,
                                   py::format_descriptor<std::uint8_t>::format(), 1,
                                   {static_cast<py::ssize_t>(self.bytes().size)}, {1}, true);
        })
        .def("__len__", [](const Container& self) { return self.bytes().size; })
        .def("__repr__", &reprOf)
        .def_property_readonly(
            "codec",
            [](const Container& self) {
                return std::string(1, static_cast<char>(self.layout().codec_letter));
            },
            "The codec letter: 'q' (QOI), 'p' (PNG) or 'b' (BMP).")
        .def_property_readonly(
            "shape", [](const Container& self) { return shapeOf(self.layout()); },
            "The image's shape as decode returns it: (rows, cols) or (rows, cols, 3).")
        .def_property_readonly(
            "shards", [](const Container& self) { return self.layout().shards.size(); },
            "The number of shards (bands of rows coded independently).")
        .def_property_readonly(
            "shard_list", [](const Container& self) { return shardList(self.layout()); },
            "The shards, as corval.info lists them: dicts of first_row, rows and payload_bytes. "
            "decode(c, rows=...) reads only those that hold the rows.")
        // Pickles name a module-level factory, never the class, so that unpickling
        // cannot make an empty Container either.
        .def("__reduce__", [](const Container& self) {
            // The pickle holds a full copy of the bytes. Loading it calls the factory, which
            // copies them again and has the constructor check the header anew.
            return py::make_tuple(py::module_::import("corval").attr("_container_from_bytes"),
                                  py::make_tuple(py::bytes(self.bytes().data.get(),
                                                           self.bytes().size)));
        });
    refuseEmptyContainers(type);
    module.def(
        "_container_from_bytes",
        [](const py::bytes& data) { return Container(copiedBytes(data)); }, py::arg("data"),
        "A Container holding a copy of data; DecodeError when data is no sound container.");
}

} // namespace corval::python
