/*
 * Renders one finished BenchRun either as an aligned text table for people or as a JSON document
 * for scripts. Both printers walk the images and, inside each, its measurements, and both take an
 * empty problem string as the sign that a result has figures to show. The table prints its heading
 * and its measured rows with one shared format, while the JSON goes through a JsonWriter whose
 * begin and end calls must pair up. The run's failures appear in the JSON alone.
 */
#include "Bench.h"

#include "JsonWriter.h"
#include "Text.h"

namespace corval::tool {

namespace {

// Every column is a string, numbers included, so that the heading and the rows can share these
// widths. A value wider than its column is not cut; it pushes the rest of its line to the right.
constexpr const char* kRowFormat = "  %-14s %7s %7s %13s %7s %12s %12s\n";

// "8", or "8/15" when encode and decode ran on different teams.
std::string teams(const Measurement& result) {
    if (result.encodeTeam == result.decodeTeam)
        return std::to_string(result.encodeTeam);
    return std::to_string(result.encodeTeam) + "/" + std::to_string(result.decodeTeam);
}

std::string tableRow(const Measurement& result, std::uint64_t rawBytes) {
    const std::string threads = std::to_string(result.threads);
    // Without figures the reason takes the place of the remaining columns. The first two widths
    // repeat those of kRowFormat and have to change with them, or these rows fall out of line.
    if (!result.problem.empty())
        return formatted("  %-14s %7s   %s: %s\n", result.contender.c_str(), threads.c_str(),
                         result.failed ? "unavailable" : "n/a", result.problem.c_str());
    return formatted(kRowFormat, result.contender.c_str(), threads.c_str(), teams(result).c_str(),
                     groupedDigits(result.encodedBytes).c_str(),
                     percentOf(result.encodedBytes, rawBytes).c_str(),
                     formatted("%.1f", result.encodeMBps).c_str(),
                     formatted("%.1f", result.decodeMBps).c_str());
}

} // namespace

void printBenchTable(const BenchRun& run, std::ostream& out) {
    out << "corval bench: median of " << run.runs
        << " runs after a warm-up, MB/s of raw pixels (10^6 bytes), "
        << counted(static_cast<std::uint64_t>(run.usableCpus), "usable CPU", "usable CPUs") << '\n';
    for (const ImageBench& image : run.images) {
        out << '\n'
            << image.path << ": " << geometry(image.cols, image.rows, image.channels) << ", "
            << groupedDigits(image.rawBytes) << " raw bytes\n"
            << formatted(kRowFormat, "contender", "threads", "ran on", "bytes", "of raw",
                         "encode MB/s", "decode MB/s");
        for (const Measurement& result : image.results)
            out << tableRow(result, image.rawBytes);
    }
    if (!run.plotPath.empty())
        out << "\nThe plot is in " << run.plotPath << '\n';
    if (!run.containersDir.empty())
        out << "\nThe containers (made with " << run.containerThreads << " threads) are in "
            << run.containersDir << '\n';
}

void printBenchJson(const BenchRun& run, std::ostream& out) {
    JsonWriter json(out);
    json.beginObject()
        .key("runs").integer(run.runs)
        .key("usable_cpus").integer(run.usableCpus);
    // Optional keys are left out rather than written empty, so a reader has to test for them;
    // container_threads comes only together with containers_dir.
    if (!run.plotPath.empty())
        json.key("plot").string(run.plotPath);
    if (!run.containersDir.empty())
        json.key("containers_dir").string(run.containersDir)
            .key("container_threads").integer(run.containerThreads);
    json.key("images").beginArray();
    for (const ImageBench& image : run.images) {
        json.beginObject()
            .key("path").string(image.path)
            .key("cols").integer(image.cols)
            .key("rows").integer(image.rows)
            .key("channels").integer(image.channels)
            .key("raw_bytes").integer(static_cast<std::int64_t>(image.rawBytes))
            .key("results").beginArray();
        for (const Measurement& result : image.results) {
            json.beginObject()
                .key("contender").string(result.contender)
                .key("threads").integer(result.threads);
            // The keys of a result depend on its outcome: either all the figures or one key
            // holding the reason. The ratio is a fraction, 0.25 for 250 bytes out of 1000, and
            // needs the casts because an integer division would give 0 there.
            if (result.problem.empty())
                json.key("bytes").integer(static_cast<std::int64_t>(result.encodedBytes))
                    .key("ratio_to_raw")
                    .number(static_cast<double>(result.encodedBytes) /
                            static_cast<double>(image.rawBytes))
                    .key("encode_mb_s").number(result.encodeMBps)
                    .key("decode_mb_s").number(result.decodeMBps)
                    .key("encode_team").integer(result.encodeTeam)
                    .key("decode_team").integer(result.decodeTeam);
            else
                json.key(result.failed ? "unavailable" : "not_applicable").string(result.problem);
            json.endObject();
        }
        json.endArray().endObject();
    }
    // Unlike the optional keys above, this array is written even when it is empty.
    json.endArray().key("failures").beginArray();
    for (const Failure& failure : run.failures)
        writeJson(failure, json);
    json.endArray().endObject();
}

} // namespace corval::tool
