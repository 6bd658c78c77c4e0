// info: what a container holds, from its header alone.
#include <memory>

#include <CLI/CLI.hpp>

#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerInput.h"
#include "JsonWriter.h"
#include "Report.h"
#include "Text.h"

namespace corval::tool {

namespace {

struct InfoOptions {
    std::vector<std::string> inputs;
    bool json = false;
};

void printText(const std::string& path, const CheckedContainer& container, std::ostream& out) {
    const ContainerLayout& layout = container.layout;
    out << path << '\n'
        << "  codec    " << codecLabel(container.codec()) << " ('" << container.codec() << "')\n"
        << "  image    " << geometry(layout.cols, layout.rows, layout.channels) << '\n'
        << "  shards   " << layout.shards.size() << '\n'
        << formatted("  %8s %10s %8s %15s\n", "shard", "first row", "rows", "payload bytes");
    // The widths 8, 10, 8 and 15 repeat those of the heading above; change both together to keep
    // the columns aligned.
    for (std::size_t i = 0; i < layout.shards.size(); ++i) {
        const ShardLayout& shard = layout.shards[i];
        out << formatted("  %8zu %10d %8d %15s\n", i, shard.first_row, shard.rows,
                         groupedDigits(shard.payload_size).c_str());
    }
    out << "  header   " << groupedDigits(layout.header_bytes) << " bytes\n"
        << "  total    " << groupedDigits(container.totalBytes) << " bytes, "
        << percentOf(container.totalBytes, container.rawBytes()) << " of the raw "
        << groupedDigits(container.rawBytes()) << " bytes\n";
    for (const std::string& warning : container.warnings)
        out << "  warning  " << warning << '\n';
}

void printJson(const std::string& path, const CheckedContainer& container, std::ostream& out) {
    const ContainerLayout& layout = container.layout;
    JsonWriter json(out);
    // Leaves the outermost object open: the keys below go into it, and the last endObject() closes
    // it.
    beginContainerJson(json, path, container);
    // The ratio is a plain fraction, so 250 bytes for 1000 raw ones give 0.25. If the raw size
    // were 0, the quotient would not be finite and JsonWriter would write null.
    json.key("cols").integer(layout.cols)
        .key("rows").integer(layout.rows)
        .key("channels").integer(layout.channels)
        .key("header_bytes").integer(static_cast<std::int64_t>(layout.header_bytes))
        .key("total_bytes").integer(static_cast<std::int64_t>(container.totalBytes))
        .key("raw_bytes").integer(static_cast<std::int64_t>(container.rawBytes()))
        .key("ratio_to_raw")
        .number(static_cast<double>(container.totalBytes) /
                static_cast<double>(container.rawBytes()))
        .key("shards").beginArray();
    for (const ShardLayout& shard : layout.shards)
        json.beginObject()
            .key("first_row").integer(shard.first_row)
            .key("rows").integer(shard.rows)
            .key("payload_bytes").integer(static_cast<std::int64_t>(shard.payload_size))
            .endObject();
    json.endArray();
    // The shards array is closed by now, so the warnings belong to the container's object and not
    // to a shard.
    writeWarningsJson(json, container);
    json.endObject();
}

// Loading and checking both finish before printing begins, so a file that fails either one yields
// a report and no partial listing or document.
bool showInfoOf(const std::string& path, bool json, std::ostream& out) {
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
        printJson(path, checked, out);
    else
        printText(path, checked, out);
    return true;
}

// Whatever one file throws, the others are still shown.
bool showInfo(const std::string& path, bool json, std::ostream& out) {
    try {
        return showInfoOf(path, json, out);
    } catch (const std::exception& error) {
        // Takes the same form as a failed load or check, with the exception's text as the reason.
        report({path, "exception", error.what()}, json, out);
        return false;
    }
}

ExitStatus runInfo(const InfoOptions& options, std::ostream& out) {
    bool allShown = true;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        // Blank lines part the listings of text mode only; a JSON document already ends with its
        // own line break.
        if (i > 0 && !options.json)
            out << '\n';
        // showInfo stands left of &&, so it runs for later files even after one has failed; the
        // other way round, the first failure would skip the rest.
        allShown = showInfo(options.inputs[i], options.json, out) && allShown;
    }
    return allShown ? kSuccess : kOperationFailed;
}

} // namespace

CommandRun setupInfo(CLI::App& command) {
    // Shared ownership keeps the options alive after this function returns: the parser writes into
    // them later, and the returned callable holds them for its run.
    auto options = std::make_shared<InfoOptions>();
    command.add_option("IN", options->inputs, "Container files, - for standard input")
        ->required();
    addJson(command, options->json);
    return [options](std::ostream& out) { return runInfo(*options, out); };
}

} // namespace corval::tool
