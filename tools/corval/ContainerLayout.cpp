/*
 * Parses a container's header into a layout with one row per shard and words what is wrong or
 * unusual about it. checkContainer goes through the parser first, then the limits that the parser
 * leaves open, and gathers warnings only for a layout that passed both. loadContainer supplies the
 * bytes, from a file or from standard input, and leaves judging the header to checkContainer. A
 * failure is returned as a value, and the layout beside it may be partly filled.
 */
#include "ContainerLayout.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string_view>

#include "CodecNames.h"
#include "FileChecks.h"
#include "Text.h"

namespace corval::tool {

namespace {

bool hasContainerMagic(const char* bytes, std::uint64_t size) {
    return size >= 5 && bytes[0] == 'c' && std::memcmp(bytes + 2, "rvl", 3) == 0;
}

std::string printableLetter(char letter) {
    if (std::isprint(static_cast<unsigned char>(letter)))
        return std::string("'") + letter + "'";
    return formatted("0x%02x", static_cast<unsigned>(static_cast<unsigned char>(letter)));
}

// The header stores only where each shard starts, so a height is the distance to the next start,
// or to the image's last row for the final shard. Starts of 0, 40 and 80 in an image of 100 rows
// give heights of 40, 40 and 20. There must be a size for each start.
std::vector<ShardRow> shardRows(const ContainerHeader& header) {
    std::vector<ShardRow> shards;
    for (std::size_t i = 0; i < header.starts.size(); ++i) {
        const std::int32_t end = i + 1 < header.starts.size() ? header.starts[i + 1] : header.rows;
        shards.push_back({header.starts[i], end - header.starts[i], header.sizes[i]});
    }
    return shards;
}

// What the library's parser leaves to decode; empty when the layout is sound.
Failure layoutProblem(const std::string& file, const ContainerLayout& layout) {
    // The first problem found is the one reported, so a container with an unknown codec and an
    // impossible geometry is reported for its codec.
    const ContainerHeader& header = layout.header;
    if (!isCodecLetter(layout.codec()))
        return {file, "unknown_codec",
                "names no known codec (byte 1 is " + printableLetter(layout.codec()) + ")"};
    if (header.shards < 1)
        return {file, "damaged_container",
                "damaged container: its shard count is not between 1 and 1000"};
    if (header.cols < 1 || header.rows < 1 || (header.channels != 1 && header.channels != 3))
        return {file, "damaged_container",
                "damaged container: impossible image of " +
                    geometry(header.cols, header.rows, header.channels)};
    return {};
}

// The header and shard table as decode reads them.
Failure readLayout(const std::string& file, const CorvalBytes& bytes, ContainerLayout& layout) {
    const char* cursor = bytes.data.get();
    // A null buffer is passed on with length 0, whatever its size field says. The rows below are
    // built only after parse succeeds, since they index the starts and sizes that it fills.
    if (!layout.header.parse(cursor, cursor ? bytes.size : 0))
        return {file, "damaged_container",
                "damaged container: its header does not fit its " + groupedDigits(bytes.size) +
                    " bytes (truncated, or shard sizes or start rows out of range)"};
    layout.totalBytes = bytes.size;
    layout.shards = shardRows(layout.header);
    return layoutProblem(file, layout);
}

void noteWhatDecodePassesOver(const CorvalBytes& bytes, ContainerLayout& layout) {
    if (!hasContainerMagic(bytes.data.get(), bytes.size))
        layout.warnings.push_back("it does not begin with the bytes c?rvl; decode reads it all "
                                  "the same");
    // The sum starts at the header's own size, so it covers header and payloads. With one shard, a
    // header of 33 bytes and a payload of 100 use 133 bytes, and a file of 140 has 7 trailing. The
    // sum must not exceed bytes.size, because the unsigned difference would wrap round to a huge
    // count.
    const std::uint64_t used = std::accumulate(layout.header.sizes.begin(),
                                               layout.header.sizes.end(), layout.header.byte_size());
    if (const std::uint64_t trailing = bytes.size - used; trailing > 0)
        layout.warnings.push_back(groupedDigits(trailing) +
                                  " bytes follow the last shard; decode ignores them");
}

} // namespace

CheckedContainer checkContainer(const std::string& file, const CorvalBytes& bytes) {
    CheckedContainer checked;
    checked.failure = readLayout(file, bytes, checked.layout);
    // The first bytes matter for the verdict only once something else has failed; they then
    // replace the more specific reason, which would mislead for a file of another kind. A layout
    // that passes without them gets a warning instead.
    if (checked.failure.failed() && !hasContainerMagic(bytes.data.get(), bytes.size))
        checked.failure = {file, "not_a_container",
                           "not a container: it does not begin with the bytes c?rvl"};
    if (!checked.failure.failed())
        noteWhatDecodePassesOver(bytes, checked.layout);
    return checked;
}

LoadedContainer loadContainer(const std::string& path) {
    LoadedContainer loaded;
    if (isStandardStream(path)) {
        if (isTerminal(StandardStream::Input)) {
            loaded.failure = {path, "terminal",
                              "standard input is a terminal; pipe a container into it"};
            return loaded;
        }
        const std::vector<unsigned char> bytes = readStandardInput();
        // An empty pipe is reported here, under its own reason, before any buffer is made for it.
        if (bytes.empty()) {
            loaded.failure = {path, "file_read_error", "standard input holds no bytes"};
            return loaded;
        }
        loaded.bytes = {std::shared_ptr<char>(new char[bytes.size()], std::default_delete<char[]>()),
                        bytes.size()};
        // The bytes are copied because a vector cannot hand its storage over to a shared_ptr; both
        // copies exist until this branch returns.
        std::memcpy(loaded.bytes.data.get(), bytes.data(), bytes.size());
        return loaded;
    }
    // The assignment and the test share one condition: an input that can be read leaves a Failure
    // that has not failed, which is also what a successful load returns.
    if (loaded.failure = unreadableInput(path); loaded.failure.failed())
        return loaded;
    CorvalCodecs codecs({'q', 1});
    if (const auto code = codecs.load(path.c_str(), loaded.bytes); code != CorvalCodecs::Ok)
        loaded.failure = libraryFailure(path, code);
    return loaded;
}

bool looksLikeContainer(const std::string& path) {
    if (isStandardStream(path) || unreadableInput(path).failed())
        return false;
    char head[5] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    // The count guards against short files, whose missing bytes would otherwise be compared as the
    // zeros that head starts with.
    return in.gcount() == sizeof head && hasContainerMagic(head, sizeof head);
}

} // namespace corval::tool
