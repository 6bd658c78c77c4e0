/*
 * Turns the container reader's result into what Python callers see: a layout, a sentence that says
 * why bytes are unsound, and the layout as a dict or list. layoutOf runs readContainer and has
 * sentenceFor word any problem. A layout comes back either way, so callers test `problem` before
 * they rely on it. shardList and layoutDict work from the layout alone and do not read the bytes
 * again.
 */
#include "ContainerInfo.h"

#include <string_view>

#include "Arguments.h"

namespace py = pybind11;

namespace corval::python {

namespace {

// Byte 1 is the codec letter and stays out of the test: "cqrvl" and "cxrvl" both pass. The size
// check comes first because the view spans five bytes.
bool hasContainerMagic(const CorvalBytes& bytes) {
    if (bytes.size < 5)
        return false;
    const std::string_view head(bytes.data.get(), 5);
    return head[0] == 'c' && head.substr(2) == "rvl";
}

// Keeps the message readable whatever the byte is: 0x78 gives 'x' in quotes, a newline gives 0x0a.
std::string printableLetter(std::int32_t letter) {
    const auto byte = static_cast<unsigned char>(letter);
    if (byte >= 0x20 && byte < 0x7f)
        return std::string("'") + static_cast<char>(byte) + "'";
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("0x") + kHex[byte >> 4] + kHex[byte & 15];
}

std::string sentenceFor(const ContainerReading& reading, const CorvalBytes& bytes) {
    std::string sentence = problemSentence(*reading.problem);
    if (*reading.problem == ContainerProblem::UnknownCodec)
        sentence += " (" + printableLetter(reading.layout.codec_letter) + ")";
    // decode looks at byte 1 alone, but bytes without the rest of the magic
    // were most likely never a container: say so first.
    if (!hasContainerMagic(bytes))
        return "not a container (it does not begin with the bytes c?rvl): " + sentence;
    return "damaged container: " + sentence;
}

} // namespace

ContainerLayout layoutOf(const CorvalBytes& bytes, std::string& problem) {
    ContainerReading reading = readContainer(bytes.data.get(), bytes.size);
    // sentenceFor reads the codec letter from reading.layout, so it must run before the layout is
    // moved out.
    problem = reading.ok() ? std::string() : sentenceFor(reading, bytes);
    return std::move(reading.layout);
}

py::list shardList(const ContainerLayout& layout) {
    py::list shards;
    for (const ShardLayout& shard : layout.shards)
        shards.append(py::dict(py::arg("first_row") = shard.first_row,
                               py::arg("rows") = shard.rows,
                               py::arg("payload_bytes") = shard.payload_size));
    return shards;
}

py::dict layoutDict(const ContainerLayout& layout, std::uint64_t totalBytes) {
    const py::list shards = shardList(layout);
    // Each factor is widened before the multiplication: 40000 x 30000 x 3 is 3,600,000,000, more
    // than a signed 32-bit product can hold.
    const std::uint64_t rawBytes = static_cast<std::uint64_t>(layout.cols) *
                                   static_cast<std::uint64_t>(layout.rows) *
                                   static_cast<std::uint64_t>(layout.channels);
    return py::dict(
        py::arg("codec") = std::string(1, static_cast<char>(layout.codec_letter)),
        py::arg("codec_name") = std::string(codecLabelOf(layout.codec_letter)),
        py::arg("cols") = layout.cols, py::arg("rows") = layout.rows,
        py::arg("channels") = layout.channels, py::arg("header_bytes") = layout.header_bytes,
        py::arg("total_bytes") = totalBytes, py::arg("raw_bytes") = rawBytes,
        py::arg("ratio_to_raw") = static_cast<double>(totalBytes) / static_cast<double>(rawBytes),
        py::arg("shards") = shards, py::arg("trailing_bytes") = layout.trailing_bytes);
}

} // namespace corval::python
