#include "facade/ShardEncoder.h"

#include <cstring>
#include <numeric>

#include "common/HugePages.h"
#include "facade/ShardLoop.h"

namespace {

CorvalBytes ownedBuffer(std::uint64_t size) {
    CorvalBytes buffer{std::shared_ptr<char>(new char[size], std::default_delete<char[]>()), size};
    corval::adviseHugePages(buffer.data.get(), size);
    return buffer;
}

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

CorvalBytes assembleContainer(const ContainerHeader& header, const std::vector<CorvalBytes>& payloads) {
    CorvalBytes container = ownedBuffer(containerSize(header));
    char* ptr = container.data.get();
    header.serialize(ptr);
    for (const CorvalBytes& payload : payloads) {
        std::memcpy(ptr, payload.data.get(), payload.size);
        ptr += payload.size;
    }
    return container;
}
