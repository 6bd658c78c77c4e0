// info: what a container holds, from its header alone.
#include <memory>

#include <CLI/CLI.hpp>

#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerLayout.h"
#include "JsonWriter.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

struct InfoOptions {
    std::vector<std::string> inputs;
    bool json = false;
};

void printText(const std::string& path, const ContainerLayout& layout, std::ostream& out) {
    const ContainerHeader& header = layout.header;
    out << path << '\n'
        << "  codec    " << codecLabel(layout.codec()) << " ('" << layout.codec() << "')\n"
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
    for (const std::string& warning : layout.warnings)
        out << "  warning  " << warning << '\n';
}

void printJson(const std::string& path, const ContainerLayout& layout, std::ostream& out) {
    const ContainerHeader& header = layout.header;
    JsonWriter json(out);
    json.beginObject()
        .key("file").string(path)
        .key("codec").string(std::string(1, layout.codec()))
        .key("codec_name").string(codecLabel(layout.codec()))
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
    json.endArray().key("warnings").beginArray();
    for (const std::string& warning : layout.warnings)
        json.string(warning);
    json.endArray().endObject();
}

bool showInfo(const std::string& path, bool json, std::ostream& out) {
    const LoadedContainer loaded = loadContainer(path);
    if (loaded.failure.failed()) {
        report(loaded.failure, json, out);
        return false;
    }
    const CheckedContainer checked = checkContainer(path, loaded.bytes);
    if (checked.failure.failed()) {
        report(checked.failure, json, out);
        return false;
    }
    if (json)
        printJson(path, checked.layout, out);
    else
        printText(path, checked.layout, out);
    return true;
}

ExitStatus runInfo(const InfoOptions& options, std::ostream& out) {
    bool allShown = true;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        if (i > 0 && !options.json)
            out << '\n';
        allShown = showInfo(options.inputs[i], options.json, out) && allShown;
    }
    return allShown ? kSuccess : kOperationFailed;
}

} // namespace

CommandRun setupInfo(CLI::App& command) {
    command.description("Show a container's codec, geometry, shard table and size: "
                        "corval info IN...");
    auto options = std::make_shared<InfoOptions>();
    command.add_option("IN", options->inputs, "Container files, - for standard input")
        ->required();
    addJson(command, options->json);
    return [options](std::ostream& out) { return runInfo(*options, out); };
}

} // namespace corval::tool
