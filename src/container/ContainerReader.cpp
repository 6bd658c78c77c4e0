/*
 * Turns raw bytes into a layout with payload offsets counted from the container's first byte, or
 * into the first problem that rules one out. readContainer parses the header, runs its checks in a
 * fixed order and only then calls layoutOf, whose arithmetic relies on them. The codec letter is
 * looked up last, so an unknown codec still comes with its full layout.
 */
#include "container/ContainerReader.h"

#include <string>

#include "codecs/CodecRegistry.h"
#include "common/ByteReader.h"

namespace corval {

namespace {

// The sum itself has to be guarded: two sizes of 2^63 would wrap to 0 and seem to fit.
bool payloadsFitIn(const ContainerHeader& header, std::uint64_t available) {
    std::uint64_t total = 0;
    for (const std::uint64_t size : header.sizes)
        if (!addWithoutOverflow(total, size, total))
            return false;
    return total <= available;
}

// The first shard starts at row 0, so every row of the image belongs to a shard
// and no row of a decoded image is left uninitialised.
bool startsAreOrderedRows(const ContainerHeader& header) {
    if (!header.starts.empty() && header.starts.front() != 0)
        return false;
    std::int32_t previous = 0;
    for (const std::int32_t start : header.starts) {
        // Equal starts pass: with 10 rows, starts 0, 4, 4 give shards of 4, 0 and 6 rows.
        if (start < previous || start > header.rows)
            return false;
        previous = start;
    }
    return true;
}

bool geometryIsPossible(const ContainerHeader& header) {
    return header.cols >= 1 && header.rows >= 1 && (header.channels == 1 || header.channels == 3);
}

// Only for a header whose tables are checked: payloads inside the bytes,
// starts ordered within the image.
ContainerLayout layoutOf(const ContainerHeader& header, std::uint64_t size) {
    ContainerLayout layout;
    // The cast gives the same number whether or not plain char is signed on the platform: byte
    // 0xF1 becomes -15.
    layout.codec_letter = static_cast<signed char>(header.codecLetter());
    layout.rows = header.rows;
    layout.cols = header.cols;
    layout.channels = header.channels;
    layout.header_bytes = header.byte_size();
    std::uint64_t offset = layout.header_bytes;
    for (std::size_t i = 0; i < header.starts.size(); ++i) {
        const bool last = i + 1 == header.starts.size();
        const std::int32_t end = last ? header.rows : header.starts[i + 1];
        layout.shards.push_back({
            .first_row = header.starts[i],
            .rows = end - header.starts[i],
            .payload_offset = offset,
            .payload_size = header.sizes[i],
        });
        offset += header.sizes[i];
    }
    // Cannot wrap below 0, because payloadsFitIn has shown that header and payloads together take
    // at most size bytes.
    layout.trailing_bytes = size - offset;
    return layout;
}

} // namespace

ContainerReading readContainer(const char* data, std::uint64_t size) {
    // With size 0 the parse ends as Truncated before a null pointer is read.
    if (!data)
        size = 0;
    ContainerHeader header;
    const char* cursor = data;
    if (!header.parse(cursor, size))
        return {.problem = ContainerProblem::Truncated, .layout = {}};
    const auto header_read = static_cast<std::uint64_t>(cursor - data);
    if (!payloadsFitIn(header, size - header_read))
        return {.problem = ContainerProblem::PayloadsOutside, .layout = {}};
    if (!startsAreOrderedRows(header))
        return {.problem = ContainerProblem::StartRows, .layout = {}};
    // parse has turned every count outside 0..kMaxShards into 0, so this one test catches
    // negative, zero and too large counts alike. The two checks above pass on the empty tables of
    // such a header.
    if (header.shards < 1)
        return {.problem = ContainerProblem::ShardCount, .layout = {}};
    if (!geometryIsPossible(header))
        return {.problem = ContainerProblem::Geometry, .layout = {}};
    ContainerLayout layout = layoutOf(header, size);
    const bool known = codecByLetter(layout.codec_letter) != nullptr;
    return {.problem = known ? std::nullopt : std::optional(ContainerProblem::UnknownCodec),
            .layout = std::move(layout)};
}

std::string problemSentence(ContainerProblem problem) {
    switch (problem) {
    case ContainerProblem::Truncated: return "the bytes end inside the container's header";
    case ContainerProblem::ShardCount:
        return "the shard count is not between 1 and " + std::to_string(ContainerHeader::kMaxShards);
    case ContainerProblem::Geometry:
        return "the image is impossible: width and height must be at least 1, with one or three channels";
    case ContainerProblem::PayloadsOutside: return "the shard payloads reach past the end of the bytes";
    case ContainerProblem::StartRows:
        return "the shards' start rows do not run from row 0 upwards within the image";
    case ContainerProblem::UnknownCodec: return "byte 1 names no known codec";
    }
    // Reached only by a value outside the enumerators; without a default label, a compiler can
    // warn when a new problem lacks its sentence.
    return "the container is damaged";
}

} // namespace corval
