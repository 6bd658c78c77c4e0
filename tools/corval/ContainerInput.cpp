#include "ContainerInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include <nlohmann/json.hpp>

#include "CodePage.h"
#include "CodecNames.h"
#include "FileChecks.h"
#include "LogFolder.h"
#include "Text.h"

namespace corval::tool {

namespace {

// Byte 1 is skipped because it holds the codec letter, so a container of an unknown codec still
// counts as a container. The size is tested first, which keeps the reads inside the buffer.
bool hasContainerMagic(const char* bytes, std::uint64_t size) {
    return size >= 5 && bytes[0] == 'c' && std::memcmp(bytes + 2, "rvl", 3) == 0;
}

std::string printableLetter(char letter) {
    // isprint is undefined for negative values, which a plain char above 127 can have, hence the
    // cast. A byte that does not print is shown as hex, 7 as 0x07.
    if (std::isprint(static_cast<unsigned char>(letter)))
        return std::string("'") + letter + "'";
    return formatted("0x%02x", static_cast<unsigned>(static_cast<unsigned char>(letter)));
}

// These words become the error field of a failure, which --json hands to scripts, so renaming one
// changes what scripts see. The switch has no default, which lets a compiler warn when an
// enumerator is added without a name.
const char* problemName(ContainerProblem problem) {
    switch (problem) {
    case ContainerProblem::Truncated: return "truncated";
    case ContainerProblem::ShardCount: return "shard_count";
    case ContainerProblem::Geometry: return "impossible_geometry";
    case ContainerProblem::PayloadsOutside: return "payloads_outside";
    case ContainerProblem::StartRows: return "start_rows";
    case ContainerProblem::UnknownCodec: return "unknown_codec";
    }
    return "damaged_container";
}

// "89 50 4e 47 0d": the first bytes, as many as the magic has.
std::string firstBytes(const CorvalBytes& bytes) {
    std::string text;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(bytes.size, 5); ++i)
        text += formatted(i == 0 ? "%02x" : " %02x",
                          static_cast<unsigned>(static_cast<unsigned char>(bytes.data.get()[i])));
    return text;
}

// The reader's verdict in the words of someone who passed a file, such as a
// download cut short; the library's own sentences stay in its log.
std::string reasonFor(ContainerProblem problem, const CorvalBytes& bytes) {
    switch (problem) {
    case ContainerProblem::Truncated: return "truncated: the file ends inside the container's header";
    case ContainerProblem::PayloadsOutside: return "truncated: the file ends before its last shard";
    case ContainerProblem::ShardCount:
        return "damaged container: the shard count is not between 1 and " +
               std::to_string(ContainerHeader::kMaxShards);
    case ContainerProblem::Geometry:
        return "damaged container: the image is impossible: width and height must be at least 1, "
               "with one or three channels";
    case ContainerProblem::StartRows:
        return "damaged container: the shards' start rows do not run from row 0 upwards within "
               "the image";
    case ContainerProblem::UnknownCodec:
        return "unknown codec " + printableLetter(bytes.data.get()[1]) +
               ": a damaged container, or one of a newer corval (this one reads " +
               codecLabelList() + ")";
    }
    return "damaged container";
}

// Bytes that do not even begin as a container are named as such, rather
// than by the first limit of the header they happen to break.
Failure refusal(const std::string& file, ContainerProblem problem, const CorvalBytes& bytes) {
    if (!hasContainerMagic(bytes.data.get(), bytes.size))
        return {file, "not_a_container",
                "not a corval container (it begins with the bytes " + firstBytes(bytes) + ")"};
    return {file, problemName(problem), reasonFor(problem, bytes)};
}

// More than the largest header (1000 shards of 12 bytes after 21), so that
// a prefix this long holds the whole header of any file.
constexpr std::size_t kHeaderPrefix = 64 * 1024;

// The refusal of a file that its first bytes settle, before it is read
// whole. Every problem but payloads past the end of the prefix is found in
// the header alone and is the whole file's problem too.
Failure refusedByItsHeader(const std::string& path) {
    std::vector<char> head(kHeaderPrefix);
    std::ifstream in(onDisk(path), std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Only bad() is a read error here. A file shorter than the prefix also sets the fail and
    // end-of-file bits, and that is the normal case for small files.
    if (in.bad())
        return {path, "file_read_error", "cannot be read"};
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got == 0)
        return {};  // the library's load names an empty file
    const ContainerReading reading = readContainer(head.data(), got);
    // A full buffer means that the file may go on, so payloads that end past the prefix prove
    // nothing yet: a sound file of 20 MB looks like that. In a file of 10 kB the same problem is
    // final and is refused here. A file of exactly 65536 bytes counts as going on, which merely
    // leaves its verdict to checkContainer.
    const bool moreFollow = got == head.size();
    if (reading.ok() || (reading.problem == ContainerProblem::PayloadsOutside && moreFollow))
        return {};
    // The vector still owns these bytes, so the shared_ptr must not free them, and view must not
    // outlive head.
    const CorvalBytes view{std::shared_ptr<char>(head.data(), DoNothingDeleter()), got};
    return refusal(path, *reading.problem, view);
}

// The whole file through the library's load; a file larger than the memory
// it can have is that file's failure, not the command's.
LoadedContainer loadWhole(const std::string& path) {
    LoadedContainer loaded;
    try {
        CorvalCodecs codecs({defaultCodecLetter(), 1});
        if (const auto code = codecs.load(onDisk(path).c_str(), loaded.bytes);
            code != CorvalCodecs::Ok)
            loaded.failure = libraryFailure(path, code);
    } catch (const std::bad_alloc&) {
        // The error_code overload reports a failed size query without throwing from inside this
        // handler; the message then gives 0 as the size.
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(pathOfArgument(onDisk(path)), error);
        loaded.bytes = {};
        loaded.failure = {path, "too_large",
                          "too large to load: " + groupedDigits(error ? 0 : size) +
                              " bytes do not fit in the memory available"};
    }
    return loaded;
}

std::vector<std::string> whatDecodePassesOver(const CorvalBytes& bytes,
                                              const ContainerLayout& layout) {
    std::vector<std::string> warnings;
    if (!hasContainerMagic(bytes.data.get(), bytes.size))
        warnings.push_back("it does not begin with the bytes c?rvl; decode reads it all the same");
    if (layout.trailing_bytes > 0)
        warnings.push_back(groupedDigits(layout.trailing_bytes) + " " + kTrailingBytesSentence);
    return warnings;
}

} // namespace

Json containerJson(const std::string& path, const CheckedContainer& container) {
    return {{"file", path},
            {"codec", std::string(1, container.codec())},
            {"codec_name", codecLabel(container.codec())}};
}

void addWarnings(Json& object, const CheckedContainer& container) {
    if (!container.warnings.empty())
        object["warnings"] = container.warnings;
}

CheckedContainer checkContainer(const std::string& file, const CorvalBytes& bytes) {
    ContainerReading reading = readContainer(bytes.data.get(), bytes.size);
    CheckedContainer checked;
    checked.totalBytes = bytes.size;
    // A refused container keeps its default layout, so codec() and rawBytes() say nothing about
    // the file; only totalBytes is set in both cases.
    if (!reading.ok()) {
        checked.failure = refusal(file, *reading.problem, bytes);
        return checked;
    }
    // The warnings are taken from reading.layout and so have to come before the next line moves it
    // away.
    checked.warnings = whatDecodePassesOver(bytes, reading.layout);
    checked.layout = std::move(reading.layout);
    return checked;
}

LoadedContainer loadContainer(const std::string& path) {
    LoadedContainer loaded;
    if (isStandardStream(path)) {
        // Tested before any read, since reading from a terminal would sit waiting for someone to
        // type.
        if (isTerminal(StandardStream::Input)) {
            loaded.failure = {path, "terminal",
                              "standard input is a terminal; pipe a container into it"};
            return loaded;
        }
        const std::vector<unsigned char> bytes = readStandardInput();
        if (bytes.empty()) {
            loaded.failure = {path, "file_read_error", "standard input holds no bytes"};
            return loaded;
        }
        // The array deleter is needed because a shared_ptr<char> would by default release the
        // block with delete instead of delete[].
        loaded.bytes = {std::shared_ptr<char>(new char[bytes.size()], std::default_delete<char[]>()),
                        bytes.size()};
        std::memcpy(loaded.bytes.data.get(), bytes.data(), bytes.size());
        return loaded;
    }
    // The checks run from cheap to costly, and each failure ends the load before the next step
    // opens or reads more.
    if (loaded.failure = unreadableInput(path); loaded.failure.failed())
        return loaded;
    if (loaded.failure = refusedByItsHeader(path); loaded.failure.failed())
        return loaded;
    return loadWhole(path);
}

bool looksLikeContainer(const std::string& path) {
    if (isStandardStream(path) || unreadableInput(path).failed())
        return false;
    char head[5] = {};
    std::ifstream in(onDisk(path), std::ios::binary);
    in.read(head, sizeof head);
    // A file of fewer than five bytes fails the count. A true result vouches for the first bytes
    // only; checkContainer may still refuse the rest.
    return in.gcount() == sizeof head && hasContainerMagic(head, sizeof head);
}

} // namespace corval::tool
