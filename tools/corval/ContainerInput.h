#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CorvalCodecs.h"
#include "Json.h"
#include "Report.h"
#include "container/ContainerReader.h"

namespace corval::tool {

// A container's layout as the library's reader checked it, or why it is none.
struct CheckedContainer {
    ContainerLayout layout;
    std::uint64_t totalBytes = 0;
    // What decode passes over: bytes after the last shard, a first byte other
    // than 'c' or bytes 2 to 4 other than "rvl".
    std::vector<std::string> warnings;
    Failure failure;  // failed() when decode would refuse the bytes

    char codec() const { return static_cast<char>(layout.codec_letter); }
    std::uint64_t rawBytes() const {
        return static_cast<std::uint64_t>(layout.cols) * static_cast<std::uint64_t>(layout.rows) *
               static_cast<std::uint64_t>(layout.channels);
    }
};

// The JSON object of a container with its file, codec and codec_name, for the
// caller to add the rest to.
Json containerJson(const std::string& path, const CheckedContainer& container);

// Adds "warnings": [...] to a container's object when there are any: a sound
// container's object stays as it always was.
void addWarnings(Json& object, const CheckedContainer& container);

// Reads the container in bytes through the library's reader, as decode does
// before it touches a payload, and words its verdict for people.
CheckedContainer checkContainer(const std::string& file, const CorvalBytes& bytes);

struct LoadedContainer {
    CorvalBytes bytes;
    Failure failure;
};

// The whole file at path, or standard input for "-". A file is recognised by
// its header first: one that the header refuses is never read whole, and one
// too large for memory fails on its own.
LoadedContainer loadContainer(const std::string& path);

// Whether the file at path begins as a container does ("c?rvl").
bool looksLikeContainer(const std::string& path);

} // namespace corval::tool
