#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "CorvalCodecs.h"
#include "Journal.h"
#include "codecs/CodecRegistry.h"
#include "log/ElapsedTime.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A name next to the target that no other save, in this or another process,
// picks at the same time: same folder, so the final rename stays on one file
// system and replaces the target in one step. The name does not grow with
// the target's, so any name the file system takes can be saved to.
fs::path temporaryPathFor(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t process_salt = std::random_device{}();
    const std::uint64_t unique = process_salt * 1000003u + counter.fetch_add(1);
    return target.parent_path() / (".corval-save-" + std::to_string(unique) + ".tmp");
}

enum class WriteOutcome { Written, OpenFailed, WriteFailed };

// Every step that can lose bytes is checked: the write itself, the flush of
// what the stream still buffers, and the close.
WriteOutcome writeWholeFile(const fs::path& path, const CorvalBytes& bytes) {
    std::ofstream ofs(path, std::ios::binary);
    if (!ofs.is_open())
        return WriteOutcome::OpenFailed;
    ofs.write(bytes.data.get(), static_cast<std::streamsize>(bytes.size));
    ofs.flush();
    const bool written = !ofs.fail();
    ofs.close();
    return written && !ofs.fail() ? WriteOutcome::Written : WriteOutcome::WriteFailed;
}

// One step on the same file system: the target is either the old file or the new one.
bool replaceTarget(const fs::path& temporary, const fs::path& target) {
    std::error_code error;
    fs::rename(temporary, target, error);
    return !error;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

enum class Target { Missing, RegularFile, Unusable };

// Only a regular file is read. Anything else at the path (folder, FIFO,
// socket, device) is refused before it is opened, as opening a FIFO waits for
// a writer; so is a path the file system cannot resolve (a loop of links, a
// name too long, a folder without search right). These are states of the
// file system, so they become result codes, not exceptions.
Target targetAt(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        return Target::Missing;
    return !error && fs::is_regular_file(status) ? Target::RegularFile : Target::Unusable;
}

// Nothing when the file went away after it was looked at.
std::optional<std::uint64_t> sizeOf(const fs::path& path) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    return error ? std::nullopt : std::optional<std::uint64_t>(size);
}

} // namespace

CorvalCodecs::ErrorCode CorvalCodecs::load(const char* path_text, CorvalBytes& bytes) {
    Journal::put("load", "Start");
    const auto start_time = Clock::now();
    if (path_text == nullptr)  // no path names nothing that could exist
        return FileOpenError;
    const fs::path path(path_text);
    const Target target = targetAt(path);
    if (target == Target::Missing)
        return FileOpenError;
    const std::optional<std::uint64_t> file_size =
        target == Target::RegularFile ? sizeOf(path) : std::nullopt;
    if (!file_size) {
        Journal::put("load", "File open error.");
        return FileOpenError;
    }
    // A file that grows from here on is read up to the size seen now; one
    // that shrinks fails the read below.
    const std::uint64_t size = *file_size;
    if (size == 0) {
        Journal::put("load", "File size is 0.");
        return FileReadError;
    }
    // Filled aside and handed over only when complete, so a failed load
    // leaves the caller's buffer as it was.
    std::shared_ptr<char> data(new char[size], std::default_delete<char[]>());
    std::ifstream ifs(path, std::ios::binary);
    if (!ifs.is_open()) {
        Journal::put("load", "File open error.");
        return FileOpenError;
    }
    ifs.read(data.get(), static_cast<std::streamsize>(size));
    if (ifs.fail()) {
        Journal::put("load", "File read error.");
        return FileReadError;
    }
    bytes = {std::move(data), size};
    Journal::put("load", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

CorvalCodecs::ErrorCode CorvalCodecs::save(const char* path_text, const CorvalBytes& bytes) {
    Journal::put("save", "Start");
    const auto start_time = Clock::now();
    if (bytes.size == 0) {
        Journal::put("save", "Bytes size is 0.");
        return FileWriteError;
    }
    // A buffer that claims bytes it does not hold cannot be written.
    if (!bytes.data) {
        Journal::put("save", "File write error.");
        return FileWriteError;
    }
    if (path_text == nullptr) {
        Journal::put("save", "File open error.");
        return FileOpenError;
    }
    const fs::path path(path_text);
    // A folder in the target's place cannot be opened as a file; find that
    // before any temporary file is made. A path that cannot be looked at is
    // no folder here: putting the file there then fails as the open error.
    std::error_code unresolved;
    if (fs::is_directory(path, unresolved)) {
        Journal::put("save", "File open error.");
        return FileOpenError;
    }
    // The target is replaced only by a complete file: a save that fails
    // part-way leaves an existing target intact and no temporary behind.
    const fs::path temporary = temporaryPathFor(path);
    const WriteOutcome outcome = writeWholeFile(temporary, bytes);
    if (outcome == WriteOutcome::OpenFailed) {
        Journal::put("save", "File open error.");
        return FileOpenError;
    }
    if (outcome == WriteOutcome::WriteFailed) {
        removeQuietly(temporary);
        Journal::put("save", "File write error.");
        return FileWriteError;
    }
    // The bytes are safe on disk; what fails now is taking the target's
    // name (too long, say), which is the target failing to open.
    if (!replaceTarget(temporary, path)) {
        removeQuietly(temporary);
        Journal::put("save", "File open error.");
        return FileOpenError;
    }
    Journal::put("save", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

CorvalCodecs::ErrorCode CorvalCodecs::read(const char* path, cv::Mat& image) {
    CorvalBytes bytes;
    const ErrorCode loaded = load(path, bytes);
    return loaded != Ok ? loaded : decode(image, bytes);
}

CorvalCodecs::ErrorCode CorvalCodecs::write(const char* path, const cv::Mat& image) {
    if (codecLetterForPath(path) != params_.codec) {
        Journal::put("write", "Image type and file extension mismatch.");
        return ExtensionMismatch;
    }
    CorvalBytes bytes;
    const ErrorCode encoded = encode(image, bytes);
    return encoded != Ok ? encoded : save(path, bytes);
}
