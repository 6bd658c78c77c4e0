#include "container/ContainerReader.h"

#include "codecs/CodecRegistry.h"

namespace corval {

namespace {

bool geometryIsPossible(const ContainerHeader& header) {
    return header.cols >= 1 && header.rows >= 1 && (header.channels == 1 || header.channels == 3);
}

// parse has checked the tables: payloads inside the bytes, starts ordered
// within the image.
ContainerLayout layoutOf(const ContainerHeader& header, std::uint64_t size) {
    ContainerLayout layout;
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
    layout.trailing_bytes = size - offset;
    return layout;
}

} // namespace

ContainerReading readContainer(const char* data, std::uint64_t size) {
    if (!data)
        size = 0;
    ContainerHeader header;
    const char* cursor = data;
    if (const auto problem = header.parseChecked(cursor, size))
        return {.problem = problem, .layout = {}};
    if (header.shards < 1)
        return {.problem = ContainerProblem::ShardCount, .layout = {}};
    if (!geometryIsPossible(header))
        return {.problem = ContainerProblem::Geometry, .layout = {}};
    ContainerLayout layout = layoutOf(header, size);
    const bool known = codecByLetter(layout.codec_letter) != nullptr;
    return {.problem = known ? std::nullopt : std::optional(ContainerProblem::UnknownCodec),
            .layout = std::move(layout)};
}

const char* problemSentence(ContainerProblem problem) noexcept {
    switch (problem) {
    case ContainerProblem::Truncated: return "the bytes end inside the container's header";
    case ContainerProblem::ShardCount: return "the shard count is not between 1 and 1000";
    case ContainerProblem::Geometry:
        return "the image is impossible: width and height must be at least 1, with one or three channels";
    case ContainerProblem::PayloadsOutside: return "the shard payloads reach past the end of the bytes";
    case ContainerProblem::StartRows:
        return "the shards' start rows do not run from row 0 upwards within the image";
    case ContainerProblem::UnknownCodec: return "byte 1 names no known codec";
    }
    return "the container is damaged";
}

} // namespace corval
