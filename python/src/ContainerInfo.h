#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "CorvalCodecs.h"
#include "container/ContainerReader.h"

namespace corval::python {

// The layout of a container as decode reads it, checked for everything decode
// checks before it looks at the payloads; the reason why bytes are no sound
// container goes to `problem`, which stays empty for a sound one.
ContainerLayout layoutOf(const CorvalBytes& bytes, std::string& problem);

// The shards as info lists them: dicts of first_row, rows and payload_bytes.
pybind11::list shardList(const ContainerLayout& layout);

// What `corval info --json` prints, without the file name, and the bytes
// after the last shard, which decode ignores.
pybind11::dict layoutDict(const ContainerLayout& layout, std::uint64_t totalBytes);

} // namespace corval::python
