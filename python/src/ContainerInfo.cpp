#include "ContainerInfo.h"

#include <numeric>
#include <string_view>

#include "Arguments.h"
#include "facade/ContainerHeader.h"

namespace py = pybind11;

namespace corval::python {

namespace {

bool hasContainerMagic(const CorvalBytes& bytes) {
    if (bytes.size < 5)
        return false;
    const std::string_view head(bytes.data.get(), 5);
    return head[0] == 'c' && head.substr(2) == "rvl";
}

std::vector<ShardLayout> shardsOf(const ContainerHeader& header) {
    std::vector<ShardLayout> shards;
    for (std::size_t i = 0; i < header.starts.size(); ++i) {
        const std::int32_t end = i + 1 < header.starts.size() ? header.starts[i + 1] : header.rows;
        shards.push_back({header.starts[i], end - header.starts[i], header.sizes[i]});
    }
    return shards;
}

std::string problemOf(const ContainerHeader& header, std::uint64_t totalBytes) {
    if (codecNameOf(header.codecLetter()) == "unknown")
        return "the container names no known codec (byte 1 is " +
               std::to_string(static_cast<unsigned char>(header.codecLetter())) + ")";
    if (header.shards < 1)
        return "damaged container: its shard count is not between 1 and 1000";
    if (header.cols < 1 || header.rows < 1 || (header.channels != 1 && header.channels != 3))
        return "damaged container: impossible image of " + std::to_string(header.cols) + " x " +
               std::to_string(header.rows) + " x " + std::to_string(header.channels);
    const std::uint64_t used =
        std::accumulate(header.sizes.begin(), header.sizes.end(), header.byte_size());
    if (used != totalBytes)
        return "damaged container: " + std::to_string(totalBytes - used) +
               " bytes follow the last shard";
    return {};
}

} // namespace

ContainerLayout readLayout(const CorvalBytes& bytes) {
    ContainerLayout layout;
    layout.totalBytes = bytes.size;
    if (!hasContainerMagic(bytes)) {
        layout.problem = "not a container: it does not begin with the bytes c?rvl";
        return layout;
    }
    ContainerHeader header;
    const char* cursor = bytes.data.get();
    if (!header.parse(cursor, bytes.size)) {
        layout.problem = "damaged container: its header does not fit its " +
                         std::to_string(bytes.size) +
                         " bytes (truncated, or shard sizes or start rows out of range)";
        return layout;
    }
    layout.codec = header.codecLetter();
    layout.cols = header.cols;
    layout.rows = header.rows;
    layout.channels = header.channels;
    layout.headerBytes = header.byte_size();
    layout.shards = shardsOf(header);
    layout.problem = problemOf(header, bytes.size);
    return layout;
}

py::dict layoutDict(const ContainerLayout& layout) {
    py::list shards;
    for (const ShardLayout& shard : layout.shards)
        shards.append(py::dict(py::arg("first_row") = shard.firstRow, py::arg("rows") = shard.rows,
                               py::arg("payload_bytes") = shard.payloadBytes));
    return py::dict(
        py::arg("codec") = std::string(1, layout.codec),
        py::arg("codec_name") = std::string(codecNameOf(layout.codec)),
        py::arg("cols") = layout.cols, py::arg("rows") = layout.rows,
        py::arg("channels") = layout.channels, py::arg("header_bytes") = layout.headerBytes,
        py::arg("total_bytes") = layout.totalBytes, py::arg("raw_bytes") = layout.rawBytes(),
        py::arg("ratio_to_raw") =
            static_cast<double>(layout.totalBytes) / static_cast<double>(layout.rawBytes()),
        py::arg("shards") = shards);
}

} // namespace corval::python
