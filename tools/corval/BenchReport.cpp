/*
 * Prints a finished BenchRun, either as an aligned table for people or as JSON for scripts. Both
 * walk the images and their measurements in the order they were made, and both turn a measurement
 * with a problem into a short entry without figures. Empty paths in the run mean that no plot or
 * containers exist, and neither output mentions them then.
 */
#include "Bench.h"

#include <nlohmann/json.hpp>

#include "Json.h"
#include "Text.h"

namespace corval::tool {

namespace {

// The columns are all strings, so the heading and the measured rows can share this format; numbers
// are turned into text first. The row for a problem repeats the first two widths, so a change to
// those has to be made in both places.
constexpr const char* kRowFormat = "  %-14s %7s %7s %13s %7s %12s %12s\n";

// "8", or "8/15" when encode and decode ran on different teams.
std::string teams(const Measurement& result) {
    if (result.encodeTeam == result.decodeTeam)
        return std::to_string(result.encodeTeam);
    return std::to_string(result.encodeTeam) + "/" + std::to_string(result.decodeTeam);
}

std::string tableRow(const Measurement& result, std::uint64_t rawBytes) {
    const std::string threads = std::to_string(result.threads);
    // The size and rates still hold their defaults here, so the reason takes the place of the
    // remaining columns.
    if (!result.problem.empty())
        return formatted("  %-14s %7s   %s: %s\n", result.contender.c_str(), threads.c_str(),
                         result.failed ? "unavailable" : "n/a", result.problem.c_str());
    // The temporary strings live until the end of this statement, which keeps their c_str()
    // pointers valid during the call. Moving one of those pointers into a variable beforehand
    // would leave it dangling.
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

namespace {

Json resultJson(const Measurement& result, std::uint64_t rawBytes) {
    Json json = {{"contender", result.contender}, {"threads", result.threads}};
    if (!result.problem.empty()) {
        // The key itself tells the two cases apart, so a script can test which key is present.
        // Neither kind has a bytes key.
        json[result.failed ? "unavailable" : "not_applicable"] = result.problem;
        return json;
    }
    json["bytes"] = result.encodedBytes;
    // A fraction where the table shows a percentage: 9,000,000 bytes of 36,000,000 are 0.25.
    json["ratio_to_raw"] = roundedNumber(static_cast<double>(result.encodedBytes) /
                                         static_cast<double>(rawBytes));
    json["encode_mb_s"] = roundedNumber(result.encodeMBps);
    json["decode_mb_s"] = roundedNumber(result.decodeMBps);
    json["encode_team"] = result.encodeTeam;
    json["decode_team"] = result.decodeTeam;
    return json;
}

Json imageJson(const ImageBench& image) {
    Json json = {{"path", image.path},
                 {"cols", image.cols},
                 {"rows", image.rows},
                 {"channels", image.channels},
                 {"raw_bytes", image.rawBytes}};
    // Starting from an explicit array makes an image without results give [] and not null. The
    // same holds for images and failures in printBenchJson.
    Json& results = json["results"] = Json::array();
    for (const Measurement& result : image.results)
        results.push_back(resultJson(result, image.rawBytes));
    return json;
}

} // namespace

void printBenchJson(const BenchRun& run, std::ostream& out) {
    Json json = {{"runs", run.runs}, {"usable_cpus", run.usableCpus}};
    // The key is left out when there is no plot, not written as an empty string.
    if (!run.plotPath.empty())
        json["plot"] = run.plotPath;
    if (!run.containersDir.empty()) {
        json["containers_dir"] = run.containersDir;
        json["container_threads"] = run.containerThreads;
    }
    Json& images = json["images"] = Json::array();
    for (const ImageBench& image : run.images)
        images.push_back(imageJson(image));
    // Added only once images is filled: a new key may move the values of an object that keeps
    // insertion order, which would leave the images reference dangling.
    Json& failures = json["failures"] = Json::array();
    // Unread images appear only in this list, not under images, and the table does not show them.
    for (const Failure& failure : run.failures)
        failures.push_back(toJson(failure));
    printJson(out, json);
}

} // namespace corval::tool
