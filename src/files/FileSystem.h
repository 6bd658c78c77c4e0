#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Whole-file transfers for load and save, one implementation per platform
// (posix/, windows/). They report what happened;
// the facade turns that into its result codes and log lines.
namespace corval::files {

// The path that a caller's narrow text names, read in the platform's narrow
// encoding as std::filesystem::path reads it: the bytes themselves on POSIX,
// the code page of the file functions (the ANSI code page) on Windows.
// Nothing for a null pointer or for text that this encoding cannot read.
std::optional<std::filesystem::path> pathFromNarrow(const char* text);

enum class LoadStatus {
    Loaded,
    Missing,     // nothing at the path
    OpenFailed,  // not a regular file, or it cannot be opened for reading
    Empty,
    ReadFailed,  // fewer bytes than the size, or the file changed while it was read
};

struct LoadedFile {
    LoadStatus status = LoadStatus::OpenFailed;
    std::shared_ptr<char> data;  // an owning array of size bytes when Loaded
    std::uint64_t size = 0;
};

// One open: the size comes from the open file, exactly that many bytes are
// read, and the file must still have that size and modification time at the
// end. Allocation failures reach the caller as std::bad_alloc.
LoadedFile loadWholeFile(const std::filesystem::path& path);

enum class SaveStatus { Saved, OpenFailed, WriteFailed };

// Puts size bytes into the file at path, following symbolic links to the real
// file. A regular file with one name whose owner, group and mode a new file
// can take is replaced in one step by a complete, flushed new file beside it;
// anything else (several names, a FIFO, terminal, socket or device, a folder
// without create right, a mount point; on Windows a file that another
// program holds open without delete sharing) is written in place, into the
// file that was inspected and only once room for the new bytes is reserved.
// What the system refuses to a write into the file is refused.
SaveStatus saveWholeFile(const std::filesystem::path& path, const char* data, std::uint64_t size);

// For the platform files: how an attempt to replace the target by a new file
// ended. NotPossible means that no new file can be the same file (the caller
// writes in place instead); nothing was changed.
enum class Replacement { Done, OpenFailed, WriteFailed, NotPossible };
SaveStatus fromReplacement(Replacement replacement);

// The temporaries of one target share this prefix, made from the bytes of the
// target's file name (its native form), so that a later save of the same
// target recognises what a killed save left behind. It is short whatever the
// name, so the longest name the file system takes can still be saved.
std::string temporaryPrefixFor(std::string_view file_name_bytes);

// The most bytes one read or write call is asked to move: Linux moves at most
// about 2 GiB in one call, and Windows counts them in 32 bits.
inline constexpr std::uint64_t kLargestTransfer = std::uint64_t{1} << 30;

// Moves all size bytes from or to data by repeated calls of
// move_some(at, count), which moves at most count bytes and returns how many,
// or 0 or less when it failed.
template <class Byte, class MoveSome>
bool transferAll(Byte* data, std::uint64_t size, MoveSome move_some) {
    while (size > 0) {
        const std::int64_t moved = move_some(data, std::min(size, kLargestTransfer));
        if (moved <= 0)
            return false;
        data += moved;
        size -= static_cast<std::uint64_t>(moved);
    }
    return true;
}

} // namespace corval::files
