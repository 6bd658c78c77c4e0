// info: what a container holds, from its header alone.
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "ContainerInput.h"
#include "Json.h"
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
    // The rows repeat the widths of the title line above (8, 10, 8 and 15), so a change to one
    // format needs the same change in the other. The payload size is already text with commas,
    // hence %15s.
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

void printInfoJson(const std::string& path, const CheckedContainer& container, std::ostream& out) {
    const ContainerLayout& layout = container.layout;
    Json json = containerJson(path, container);
    json["cols"] = layout.cols;
    json["rows"] = layout.rows;
    json["channels"] = layout.channels;
    json["header_bytes"] = layout.header_bytes;
    json["total_bytes"] = container.totalBytes;
    json["raw_bytes"] = container.rawBytes();
    // Both sizes become double first, as an integer division would give 0 for 400 of 1000 bytes
    // instead of 0.4. A raw size of 0 gives no finite number, and roundedNumber then returns null.
    json["ratio_to_raw"] = roundedNumber(static_cast<double>(container.totalBytes) /
                                         static_cast<double>(container.rawBytes()));
    // Starting from an array makes a container without shards print [] and not null. An
    // ordered_json object keeps its members in a vector, so a new key can move them: shards must
    // not be used once another key is added to json.
    Json& shards = json["shards"] = Json::array();
    for (const ShardLayout& shard : layout.shards)
        shards.push_back({{"first_row", shard.first_row},
                          {"rows", shard.rows},
                          {"payload_bytes", shard.payload_size}});
    addWarnings(json, container);
    printJson(out, json);
}

// Loads, checks and only then prints, so neither printer sees a container that failed, and a
// failed file gives its failure alone.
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
        printInfoJson(path, checked, out);
    else
        printText(path, checked, out);
    return true;
}

// Whatever one file throws, the others are still shown.
bool showInfo(const std::string& path, bool json, std::ostream& out) {
    try {
        return showInfoOf(path, json, out);
    } catch (const std::exception& error) {
        report({path, "exception", error.what()}, json, out);
        return false;
    }
}

ExitStatus runInfo(const InfoOptions& options, std::ostream& out) {
    bool allShown = true;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        // Text blocks are parted by an empty line; JSON documents take one line each and need
        // none.
        if (i > 0 && !options.json)
            out << '\n';
        // showInfo stands left of && so that it runs for each input even after a failure; the
        // other order would stop showing files after the first one that failed.
        allShown = showInfo(options.inputs[i], options.json, out) && allShown;
    }
    return allShown ? kSuccess : kOperationFailed;
}

} // namespace

CommandRun setupInfo(CLI::App& command) {
    // The parser keeps references to these fields and fills them after this function has returned;
    // the shared pointer held by the returned function keeps them alive until then.
    auto options = std::make_shared<InfoOptions>();
    command.add_option("IN", options->inputs, "Container files, - for standard input")
        ->required();
    addJson(command, options->json);
    return [options](std::ostream& out) { return runInfo(*options, out); };
}

} // namespace corval::tool
