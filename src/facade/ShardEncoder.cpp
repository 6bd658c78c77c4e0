#include "facade/ShardEncoder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/OwnedBytes.h"
#include "common/PageAdvice.h"
#include "facade/ShardLoop.h"

namespace corval {

namespace {

// Copies the payload a piece at a time, giving each copied piece's pages
// back at once: a payload is often the size of the image, and a gray QOI
// one nearly so. (The container itself is not advised to use huge pages:
// the parallel copy gains nothing measurable from them, and they would keep
// up to 2 MiB per thread resident ahead of the copy.)
void copyReleasing(char* to, const CorvalBytes& payload) {
    constexpr std::uint64_t kPiece = std::uint64_t{256} << 10;
    char* const from = payload.data.get();
    for (std::uint64_t done = 0; done < payload.size; done += kPiece) {
        const std::uint64_t piece = std::min(kPiece, payload.size - done);
        std::memcpy(to + done, from + done, piece);
        releasePages(from + done, piece);
    }
}

// Giving pages back pays only for containers large enough that holding them
// twice matters. Below this, each release interrupts every core that runs a
// thread of the process (small images on many caller threads lost most of
// their speed to it), and the pages it gives back are the very ones the
// allocator would hand to the next call, which then faults them in again
// (a 10 MB BMP encode took four times as long).
constexpr std::uint64_t kReleaseFrom = std::uint64_t{64} << 20;

} // namespace

std::optional<std::vector<CorvalBytes>> encodeShards(const CorvalCodecInterface& codec,
                                                     std::int32_t letter, const cv::Mat& image,
                                                     const std::vector<ShardRows>& shards,
                                                     std::int32_t threads) {
    std::vector<CorvalBytes> encoded(shards.size());
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(shards.size()),
        .raw_bytes = image.total() * image.elemSize(),
        .bytes_per_thread = leastBytesPerThread(letter, true),
    };
    const bool done = runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
        const cv::Mat img = image.rowRange(shards[i].first, shards[i].end);
        return codec.encode(img, encoded[i]);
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
                              std::int32_t threads) {
    CorvalBytes container = ownedBytes(containerSize(header));
    char* ptr = container.data.get();
    header.serialize(ptr);
    std::vector<char*> places;
    places.reserve(payloads.size());
    for (const CorvalBytes& payload : payloads) {
        places.push_back(ptr);
        ptr += payload.size;
    }
    // Copied in parallel: on one thread the copy of a large image's payloads
    // was the longest part of encode that no other thread helped with. Each
    // large container's payload is given back as it is copied, so the payloads
    // and the container are never resident in full at once.
    const bool release = container.size >= kReleaseFrom;
    const TeamWork work{
        .requested = threads,
        .shards = static_cast<std::int32_t>(payloads.size()),
        .raw_bytes = container.size,
        .bytes_per_thread = kCopyBytesPerThread,
    };
    runShards(work, {"encode", "Encode error."}, [&](std::int32_t i) {
        CorvalBytes& payload = payloads[static_cast<std::size_t>(i)];
        if (release)
            copyReleasing(places[static_cast<std::size_t>(i)], payload);
        else
            std::memcpy(places[static_cast<std::size_t>(i)], payload.data.get(), payload.size);
        payload = {};
        return true;
    });
    return container;
}

} // namespace corval
