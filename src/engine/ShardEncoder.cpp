#include "engine/ShardEncoder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "codecs/CodecRegistry.h"
#include "common/OwnedBytes.h"
#include "common/PageAdvice.h"
#include "engine/ShardLoop.h"

namespace corval {

namespace {

// Payloads and container held together in full: the image, twice what the
// container holds, and no more than 2.25 times the raw bytes in all for a
// container up to 5/8 of them. Past that (a gray photo's QOI payloads are
// nearly its size, 3 times the raw bytes at the peak) each payload's pages
// are given back as they are copied. Below 1 MiB a release costs more than
// the pages it saves.
constexpr std::uint64_t kReleaseFrom = std::uint64_t{1} << 20;

bool releasesWhileCopying(std::int32_t letter, std::uint64_t container_size, std::uint64_t raw_bytes) {
    const CodecEntry* entry = codecByLetter(letter);
    return entry != nullptr && entry->releases_copied_payloads && container_size >= kReleaseFrom &&
           container_size / 5 > raw_bytes / 8;
}

// A copying thread pays for itself from 1 MiB on: the copies write pages
// that nobody wrote before, at about 4 GB/s on one thread.
constexpr std::uint64_t kCopyBytesPerThread = std::uint64_t{1} << 20;

void copyPayload(char* to, CorvalBytes& payload, bool release_source) {
    if (release_source)
        copyReleasingSource(to, payload.data.get(), payload.size);
    else
        std::memcpy(to, payload.data.get(), payload.size);
    payload = {};
}

} // namespace

std::optional<std::vector<CorvalBytes>> encodeShards(const CorvalCodecInterface& codec, std::int32_t letter,
                                                     const cv::Mat& image, const std::vector<ShardRows>& shards,
                                                     std::int32_t threads) {
    std::vector<CorvalBytes> encoded(shards.size());
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(shards.size()),
        .raw_bytes = image.total() * image.elemSize(),
        .bytes_per_thread = leastBytesPerThread(letter, true),
    };
    const bool done = runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
        const ShardRows& shard = shards[static_cast<std::size_t>(i)];
        const cv::Mat img = image.rowRange(shard.first, shard.end);
        return codec.encode(img, encoded[static_cast<std::size_t>(i)]);
    });
    if (!done)
        return std::nullopt;
    return encoded;
}

ContainerHeader containerHeaderFor(std::int32_t letter, const cv::Mat& image,
                                   const std::vector<ShardRows>& shards,
                                   const std::vector<CorvalBytes>& payloads) {
    ContainerHeader header;
    header.magic[1] = static_cast<char>(letter & 0xFF);
    header.cols = image.cols;
    header.rows = image.rows;
    header.channels = image.channels();
    header.shards = static_cast<std::int32_t>(shards.size());
    for (std::size_t i = 0; i < shards.size(); ++i) {
        header.sizes.push_back(payloads[i].size);
        header.starts.push_back(shards[i].first);
    }
    return header;
}

std::uint64_t containerSize(const ContainerHeader& header) {
    return std::accumulate(header.sizes.begin(), header.sizes.end(), header.byte_size());
}

CorvalBytes assembleContainer(const ContainerHeader& header, std::vector<CorvalBytes> payloads,
                              std::int32_t letter, std::uint64_t raw_bytes, std::int32_t threads) {
    CorvalBytes bytes = ownedBytes(containerSize(header));
    const bool release = releasesWhileCopying(letter, bytes.size, raw_bytes);
    // A fresh container is first touched by the copies: in huge pages that is
    // one fault per 2 MiB rather than per 4 KiB (a tenth of a one-thread QOI
    // encode of a photo). Not while payloads give their pages back: a copying
    // thread would fault in a whole huge page ahead of what it has released.
    if (!release)
        adviseHugePages(bytes.data.get(), bytes.size);
    char* ptr = bytes.data.get();
    header.serialize(ptr);
    std::vector<char*> places;
    places.reserve(payloads.size());
    for (const CorvalBytes& payload : payloads) {
        places.push_back(ptr);
        ptr += payload.size;
    }
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(payloads.size()),
        .raw_bytes = bytes.size,
        .bytes_per_thread = kCopyBytesPerThread,
    };
    runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
        const auto shard = static_cast<std::size_t>(i);
        copyPayload(places[shard], payloads[shard], release);
        return true;
    });
    return bytes;
}

} // namespace corval
