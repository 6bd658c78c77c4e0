#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "ContainerInfo.h"
#include "CorvalCodecs.h"

namespace corval::python {

// corval.Container: the library's container buffer, shared with Python through
// the buffer protocol without a copy. It always holds a container whose
// header is sound.
class Container {
public:
    // DecodeError when the bytes are no sound container.
    explicit Container(CorvalBytes bytes);

    const CorvalBytes& bytes() const noexcept { return bytes_; }
    const ContainerLayout& layout() const noexcept { return layout_; }
    // The codec's label, geometry and shard count: "QOI 640 x 480 x 3, 8 shards".
    std::string summary() const;

private:
    CorvalBytes bytes_;
    ContainerLayout layout_;
};

// The Container that object is, or nullptr when it is something else.
const Container* containerOrNull(const pybind11::handle& object);

void bindContainer(pybind11::module_& module);

} // namespace corval::python
