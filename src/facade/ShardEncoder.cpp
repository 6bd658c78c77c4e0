#include "facade/ShardEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>

#include "codecs/CodecRegistry.h"
#include "common/ByteReader.h"
#include "common/PageAdvice.h"
#include "facade/PayloadMoves.h"
#include "facade/ShardLoop.h"

namespace corval {

namespace {

// Room for the header, then for every shard's largest payload in turn. The
// whole buffer is reserved, but only the pages the payloads write become
// resident.
struct Rooms {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> sizes;
    std::uint64_t header = 0;
    std::uint64_t reserved = 0;
    bool huge_pages = false;  // and each room starts one
};

Rooms roomsFor(const CorvalCodecInterface& codec, std::int32_t letter, const cv::Mat& image,
               const std::vector<ShardRows>& shards, std::uint64_t header_room) {
    Rooms rooms;
    rooms.header = header_room;
    std::uint64_t total = header_room;
    for (const ShardRows& shard : shards) {
        rooms.sizes.push_back(codec.largestPayload({shard.end - shard.first, image.cols, image.channels()}));
        if (!addWithoutOverflow(total, rooms.sizes.back(), total))
            throw std::bad_alloc();
    }
    // Huge pages only for codecs they pay for (see the codec table) and for
    // rooms of a huge page or more, each beginning a huge page of its own
    // (room for that below): a payload that cannot follow the one before it
    // then never makes the unwritten end of that one's room resident.
    // Smaller rooms would each waste most of one.
    const CodecEntry* entry = codecByLetter(letter);
    rooms.huge_pages = entry != nullptr && entry->huge_page_rooms && hugePagesAdvisedFor(total) &&
                       total / shards.size() >= kHugePage;
    std::uint64_t alignment = 0;
    if (rooms.huge_pages && !multiplyWithoutOverflow(shards.size(), kHugePage, alignment))
        throw std::bad_alloc();
    if (!addWithoutOverflow(total, alignment, rooms.reserved))
        throw std::bad_alloc();
    return rooms;
}

// The rooms' starts in this buffer. The first room follows the header, so
// that its payload is already in place.
void placeRooms(Rooms& rooms, const char* buffer) {
    const auto base = reinterpret_cast<std::uintptr_t>(buffer);
    std::uint64_t start = rooms.header;
    for (const std::uint64_t size : rooms.sizes) {
        if (rooms.huge_pages && !rooms.starts.empty())
            start = ((base + start + kHugePage - 1) & ~(kHugePage - 1)) - base;
        rooms.starts.push_back(start);
        start += size;
    }
}

std::unique_ptr<char, FreeBytes> reserved(std::uint64_t size) {
    char* bytes = size <= SIZE_MAX ? static_cast<char*>(std::malloc(static_cast<std::size_t>(size))) : nullptr;
    if (bytes == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<char, FreeBytes>(bytes);
}

// Pieces of payloads that move, moved by as many threads as they keep
// busy. A thread pays for itself from 1 MiB on: the moves write pages that
// nobody wrote before, at about 4 GB/s on one thread.
constexpr std::uint64_t kMovePiece = std::uint64_t{1} << 20;
constexpr std::uint64_t kMoveBytesPerThread = kMovePiece;

// Pages of a payload's old place that its move has read and that nobody
// reads again are given back at once, so that the buffer never holds much
// of a payload at its old and its new place together: the old places past
// the container's end always (the cut takes them back anyway), and in a
// large container also the ones that a later move writes again. Below that
// size, faulting those pages in again would cost more than holding them
// twice.
constexpr std::uint64_t kReleaseAllFrom = std::uint64_t{64} << 20;

void moveReleasingOldPlace(char* buffer, const PayloadMove& move, std::uint64_t container_size) {
    std::memmove(buffer + move.to, buffer + move.from, move.size);
    // The move's own new place lies before its old one and must stay.
    const std::uint64_t release_from =
        std::max(move.to + move.size, container_size >= kReleaseAllFrom ? 0 : container_size);
    const std::uint64_t end = move.from + move.size;
    if (release_from < end)
        releasePages(buffer + std::max(move.from, release_from), end - std::max(move.from, release_from));
}

// The buffer at its final size: the allocator takes back the rest. Should
// it fail to shrink, the longer buffer still holds the container.
CorvalBytes cutToSize(std::unique_ptr<char, FreeBytes> buffer, std::uint64_t size) {
    char* bytes = buffer.release();
    if (char* cut = static_cast<char*>(std::realloc(bytes, static_cast<std::size_t>(size))))
        bytes = cut;
    return {std::shared_ptr<char>(bytes, FreeBytes()), size};
}

} // namespace

std::optional<EncodedShards> encodeShards(const CorvalCodecInterface& codec, std::int32_t letter,
                                          const cv::Mat& image, const std::vector<ShardRows>& shards,
                                          std::int32_t threads) {
    ContainerHeader layout;
    layout.shards = static_cast<std::int32_t>(shards.size());
    Rooms rooms = roomsFor(codec, letter, image, shards, layout.byte_size());
    EncodedShards encoded{reserved(rooms.reserved), layout.byte_size(), std::vector<std::uint64_t>(shards.size()),
                          std::vector<std::uint64_t>(shards.size())};
    placeRooms(rooms, encoded.buffer.get());
    // Huge pages: the payloads then fault in the buffer 2 MiB at a time. On
    // many threads, 4 KiB faults of a fresh 20 MB container took as long
    // as the coding; where payloads leave a huge page partly unwritten, the
    // moves or the cut to size take it back.
    if (rooms.huge_pages)
        adviseHugePages(encoded.buffer.get(), rooms.reserved);
    // Where each finished payload ends; 0 while it is not done.
    std::vector<std::atomic<std::uint64_t>> ends(shards.size());
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(shards.size()),
        .raw_bytes = image.total() * image.elemSize(),
        .bytes_per_thread = leastBytesPerThread(letter, true),
    };
    const bool done = runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
        const auto shard = static_cast<std::size_t>(i);
        // Behind the previous payload, its room still ends before this
        // shard's room: no payload outgrows the room kept for it.
        const std::uint64_t previous_end = shard == 0 ? 0 : ends[shard - 1].load(std::memory_order_acquire);
        const std::uint64_t at = previous_end != 0 ? previous_end : rooms.starts[shard];
        const cv::Mat band = image.rowRange(shards[shard].first, shards[shard].end);
        const std::optional<std::uint64_t> size = codec.encodeInto(band, encoded.buffer.get() + at, rooms.sizes[shard]);
        if (!size)
            return false;
        encoded.offsets[shard] = at;
        encoded.sizes[shard] = *size;
        ends[shard].store(at + *size, std::memory_order_release);
        return true;
    });
    if (!done)
        return std::nullopt;
    return encoded;
}

ContainerHeader containerHeaderFor(std::int32_t letter, const cv::Mat& image,
                                   const std::vector<ShardRows>& shards,
                                   const std::vector<std::uint64_t>& sizes) {
    ContainerHeader header;
    header.magic[1] = static_cast<char>(letter & 0xFF);
    header.cols = image.cols;
    header.rows = image.rows;
    header.channels = image.channels();
    header.shards = static_cast<std::int32_t>(shards.size());
    header.sizes = sizes;
    for (const ShardRows& shard : shards)
        header.starts.push_back(shard.first);
    return header;
}

std::uint64_t containerSize(const ContainerHeader& header) {
    return std::accumulate(header.sizes.begin(), header.sizes.end(), header.byte_size());
}

CorvalBytes assembleContainer(const ContainerHeader& header, EncodedShards shards, std::int32_t threads) {
    char* const buffer = shards.buffer.get();
    char* cursor = buffer;
    header.serialize(cursor);
    const std::uint64_t size = containerSize(header);
    // One thread leaves every payload right behind the one before it, so
    // nothing moves; on a team, each thread's payloads move as one stretch.
    for (const std::vector<PayloadMove>& wave :
         payloadMovesInWaves(shards.header_room, shards.offsets, shards.sizes, kMovePiece)) {
        const TeamWork work{
            .requested = threads,
            .shards = static_cast<std::int32_t>(wave.size()),
            .raw_bytes = std::accumulate(wave.begin(), wave.end(), std::uint64_t{0},
                                         [](std::uint64_t sum, const PayloadMove& move) { return sum + move.size; }),
            .bytes_per_thread = kMoveBytesPerThread,
        };
        runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
            const PayloadMove& move = wave[static_cast<std::size_t>(i)];
            moveReleasingOldPlace(buffer, move, size);
            return true;
        });
    }
    return cutToSize(std::move(shards.buffer), size);
}

} // namespace corval
