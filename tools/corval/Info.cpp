#include <cctype>
#include <numeric>
#include <string_view>

#include "CodecNames.h"
#include "Commands.h"
#include "CorvalCodecs.h"
#include "JsonWriter.h"
#include "Text.h"
#include "facade/ContainerHeader.h"

namespace corval::tool {

namespace {

struct ShardRow {
    std::int32_t first;
    std::int32_t rows;
    std::uint64_t payloadBytes;
};

struct ContainerLayout {
    ContainerHeader header;
    std::uint64_t totalBytes = 0;
    std::vector<ShardRow> shards;

    char codec() const { return header.codecLetter(); }
    std::uint64_t rawBytes() const {
        return static_cast<std::uint64_t>(header.cols) * static_cast<std::uint64_t>(header.rows) *
               static_cast<std::uint64_t>(header.channels);
    }
};

bool hasContainerMagic(const CorvalBytes& bytes) {
    const std::string_view head(bytes.data.get(), std::min<std::uint64_t>(bytes.size, 5));
    return head.size() == 5 && head[0] == 'c' && head.substr(2) == "rvl";
}

std::string printableLetter(char letter) {
    if (std::isprint(static_cast<unsigned char>(letter)))
        return std::string("'") + letter + "'";
    return formatted("0x%02x", static_cast<unsigned>(static_cast<unsigned char>(letter)));
}

std::vector<ShardRow> shardRows(const ContainerHeader& header) {
    std::vector<ShardRow> shards;
    for (std::size_t i = 0; i < header.starts.size(); ++i) {
        const std::int32_t end = i + 1 < header.starts.size() ? header.starts[i + 1] : header.rows;
        shards.push_back({header.starts[i], end - header.starts[i], header.sizes[i]});
    }
    return shards;
}

// What the library's parser leaves to decode, and bytes after the last shard,
// which the library never writes; empty when the layout is sound.
std::string layoutProblem(const ContainerLayout& layout) {
    const ContainerHeader& header = layout.header;
    if (!isCodecLetter(layout.codec()))
        return "names no known codec (byte 1 is " + printableLetter(layout.codec()) + ")";
    if (header.shards < 1)
        return "damaged container: its shard count is not between 1 and 1000";
    if (header.cols < 1 || header.rows < 1 || (header.channels != 1 && header.channels != 3))
        return "damaged container: impossible image of " +
               geometry(header.cols, header.rows, header.channels);
    const std::uint64_t used = std::accumulate(header.sizes.begin(), header.sizes.end(),
                                               header.byte_size());
    if (used != layout.totalBytes)
        return "damaged container: " + groupedDigits(layout.totalBytes - used) +
               " bytes follow the last shard";
    return {};
}

// Fills layout, or returns the one-line reason why the bytes are no container.
std::string readLayout(const CorvalBytes& bytes, ContainerLayout& layout) {
    if (!hasContainerMagic(bytes))
        return "not a container: it does not begin with the bytes c?rvl";
    const char* cursor = bytes.data.get();
    if (!layout.header.parse(cursor, bytes.size))
        return "damaged container: its header does not fit its " + groupedDigits(bytes.size) +
               " bytes (truncated, or shard sizes or start rows out of range)";
    layout.totalBytes = bytes.size;
    layout.shards = shardRows(layout.header);
    return layoutProblem(layout);
}

void printText(const std::string& path, const ContainerLayout& layout, std::ostream& out) {
    const ContainerHeader& header = layout.header;
    out << path << '\n'
        << "  codec    " << codecName(layout.codec()) << " ('" << layout.codec() << "')\n"
        << "  image    " << geometry(header.cols, header.rows, header.channels) << '\n'
        << "  shards   " << header.shards << '\n'
        << formatted("  %8s %10s %8s %15s\n", "shard", "first row", "rows", "payload bytes");
    for (std::size_t i = 0; i < layout.shards.size(); ++i) {
        const ShardRow& shard = layout.shards[i];
        out << formatted("  %8zu %10d %8d %15s\n", i, shard.first, shard.rows,
                         groupedDigits(shard.payloadBytes).c_str());
    }
    out << "  header   " << groupedDigits(header.byte_size()) << " bytes\n"
        << "  total    " << groupedDigits(layout.totalBytes) << " bytes, "
        << percentOf(layout.totalBytes, layout.rawBytes()) << " of the raw "
        << groupedDigits(layout.rawBytes()) << " bytes\n";
}

void printJson(const std::string& path, const ContainerLayout& layout, std::ostream& out) {
    const ContainerHeader& header = layout.header;
    JsonWriter json(out);
    json.beginObject()
        .key("file").string(path)
        .key("codec").string(std::string(1, layout.codec()))
        .key("codec_name").string(codecName(layout.codec()))
        .key("cols").integer(header.cols)
        .key("rows").integer(header.rows)
        .key("channels").integer(header.channels)
        .key("header_bytes").integer(static_cast<std::int64_t>(header.byte_size()))
        .key("total_bytes").integer(static_cast<std::int64_t>(layout.totalBytes))
        .key("raw_bytes").integer(static_cast<std::int64_t>(layout.rawBytes()))
        .key("ratio_to_raw")
        .number(static_cast<double>(layout.totalBytes) / static_cast<double>(layout.rawBytes()))
        .key("shards").beginArray();
    for (const ShardRow& shard : layout.shards)
        json.beginObject()
            .key("first_row").integer(shard.first)
            .key("rows").integer(shard.rows)
            .key("payload_bytes").integer(static_cast<std::int64_t>(shard.payloadBytes))
            .endObject();
    json.endArray().endObject();
}

} // namespace

ExitStatus runInfo(const InfoOptions& options, std::ostream& out) {
    CorvalCodecs codecs({'q', 1});
    CorvalBytes bytes;
    if (const auto code = codecs.load(options.input.c_str(), bytes); code != CorvalCodecs::Ok) {
        complain("info " + options.input + ": " + toString(code));
        return kOperationFailed;
    }
    ContainerLayout layout;
    if (const std::string problem = readLayout(bytes, layout); !problem.empty()) {
        complain(options.input + ": " + problem);
        return kOperationFailed;
    }
    if (options.json)
        printJson(options.input, layout, out);
    else
        printText(options.input, layout, out);
    return kSuccess;
}

} // namespace corval::tool
