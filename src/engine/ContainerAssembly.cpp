#include "engine/ContainerAssembly.h"

#include <cstring>
#include <numeric>

#include "common/OwnedBytes.h"
#include "common/PageAdvice.h"
#include "engine/CodecPolicy.h"
#include "engine/ShardLoop.h"

namespace corval {

namespace {

// A copying thread pays for itself from 1 MiB on: the copies write pages
// that nobody wrote before.
constexpr std::uint64_t kCopyBytesPerThread = std::uint64_t{1} << 20;

// Copies and releases never fail: a copy has no failure to log.
void copyPayload(char* to, CorvalBytes& payload, bool release_source) noexcept {
    if (release_source)
        copyReleasingSource(to, payload.data.get(), payload.size);
    else
        std::memcpy(to, payload.data.get(), payload.size);
    payload = {};
}

} // namespace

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
    // one fault per 2 MiB rather than per 4 KiB. Not while payloads give their
    // pages back: a copying thread would fault in a whole huge page ahead of
    // what it has released.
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
    forEachShard(work, [&](std::int32_t i) noexcept {
        const auto shard = static_cast<std::size_t>(i);
        copyPayload(places[shard], payloads[shard], release);
    });
    return bytes;
}

} // namespace corval
