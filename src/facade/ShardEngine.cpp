/*
 * Encodes an image into one container of separately coded row bands, and decodes such a container
 * back into an image. encode plans the bands, codes them in parallel into one slot each, then
 * writes the header and the payloads in band order into a single buffer. decode reads the layout,
 * checks each payload against its band before it allocates the image, and has the threads decode
 * into their own rows. In both, a shard that fails or throws is logged and marks a shared status,
 * which is read after the parallel loop, so a failed call hands back no partial result.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "CorvalCodecs.h"
#include "Journal.h"
#include "codecs/CodecRegistry.h"
#include "facade/ContainerHeader.h"
#include "facade/ContainerReader.h"
#include "facade/ShardPlan.h"
#include "facade/TeamSize.h"
#include "log/ElapsedTime.h"
#include "log/LogText.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string letterText(std::int32_t letter) { return corval::printableLetter(letter); }

std::string unsupportedCodecMessage(std::int32_t letter) {
    return "Unsupported codec type." + letterText(letter);
}

// Worker threads log shard failures; nothing may escape a loop body, not even
// a failed allocation of the message.
void logShardFailure(const char* function, const char* message) noexcept {
    try {
        Journal::put(function, message);
    } catch (...) {
    }
}

CorvalBytes ownedBuffer(std::uint64_t size) {
    // The array is not zeroed, so the caller has to fill all size bytes. The deleter must be the
    // array form to match new[].
    return {std::shared_ptr<char>(new char[size], std::default_delete<char[]>()), size};
}

CorvalBytes viewOf(const char* data, std::uint64_t size) {
    // This pointer keeps nothing alive: the container has to outlive the view. The const is cast
    // away only to fit CorvalBytes, so codecs must treat the payload as read-only.
    return {std::shared_ptr<char>(const_cast<char*>(data), DoNothingDeleter()), size};
}

void logShardPlan(const std::vector<ShardRows>& shards) {
    for (std::size_t i = 0; i < shards.size(); ++i)
        Journal::put("encode", "    Sharding " + std::to_string(i) + ": " +
                                   std::to_string(shards[i].first) + " - " +
                                   std::to_string(shards[i].end));
}

std::vector<CorvalBytes> payloadViews(const ContainerLayout& layout, const char* container) {
    std::vector<CorvalBytes> payloads;
    payloads.reserve(layout.shards.size());
    for (const ShardLayout& shard : layout.shards)
        payloads.push_back(viewOf(container + shard.payload_offset, shard.payload_size));
    return payloads;
}

// The header's geometry is only a claim until every payload declares its own
// band the same way and is long enough to hold it; checked before the image
// is allocated, so a few forged bytes cannot make decode take gigabytes.
// A band without rows is forged too: the encoder never writes one.
// Returns the first shard that breaks the claim, or -1.
std::int32_t firstForgedShard(const CorvalCodecInterface& codec, const ContainerLayout& layout,
                              const std::vector<CorvalBytes>& payloads) {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const BandGeometry band{layout.shards[i].rows, layout.cols, layout.channels};
        if (band.rows == 0 || !codec.declaresBand(payloads[i], band))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

// The codec either wrote through the view or handed back storage of its own;
// only a band of exactly the shard's geometry may be copied into the image.
bool decodeShard(const CorvalCodecInterface& codec, cv::Mat band, const CorvalBytes& payload) {
    // Copying a Mat copies only its header, so img starts out on band's pixels. If the codec
    // allocates instead, img moves to the new storage and band still points into the image.
    cv::Mat img = band;
    if (!codec.decode(img, payload))
        return false;
    if (img.data == band.data)
        return true;
    if (img.size() != band.size() || img.type() != band.type())
        return false;
    img.copyTo(band);
    return true;
}

} // namespace

CorvalCodecs::ErrorCode CorvalCodecs::encode(const cv::Mat& image, CorvalBytes& bytes) {
    Journal::put("encode", "Start");
    const auto start_time = Clock::now();
    const CodecPointer codec = createCodec(params_.codec);
    if (!codec) {
        Journal::put("encode", unsupportedCodecMessage(params_.codec));
        return EncodeError;
    }
    if (image.empty()) {
        Journal::put("encode", "Empty image.");
        return EncodeError;
    }
    // Checked before the size is used: for more than two dimensions OpenCV sets rows and cols to
    // -1.
    if (image.dims != 2) {
        Journal::put("encode", "Image is not two-dimensional.");
        return EncodeError;
    }
    Journal::put("encode", "Image size: " + std::to_string(image.cols) + " x " +
                               std::to_string(image.rows) + " x " + std::to_string(image.channels()));
    Journal::put("encode", "Codec: " + letterText(params_.codec));

    ContainerHeader header;
    header.magic[1] = static_cast<char>(params_.codec & 0xFF);
    header.cols = image.cols;
    header.rows = image.rows;
    header.channels = image.channels();
    const ShardPlan plan = planShards({image.cols, image.rows, image.channels(), image.elemSize()},
                                      codec->maxSupportedSize(), params_.threads);
    if (!plan.ok()) {
        Journal::put("encode", plan.refusal);
        return EncodeError;
    }
    logShardPlan(plan.shards);
    const auto& sharding_rows = plan.shards;
    header.shards = static_cast<std::int32_t>(sharding_rows.size());

    // All slots exist before the threads start, so each iteration fills its own element without a
    // lock and the vector never reallocates under them.
    std::vector<CorvalBytes> encoded(sharding_rows.size());
    // Threads store nothing but EncodeError, so the order of failures does not matter.
    std::atomic<std::int32_t> status{Ok};
    const auto count = static_cast<std::int32_t>(sharding_rows.size());
    const std::int32_t team = teamSize({params_.threads, count, image.total() * image.elemSize(),
                                        leastBytesPerThread(params_.codec, true)});
#pragma omp parallel for schedule(static) num_threads(team)
    for (std::int32_t i = 0; i < count; ++i) {
        // Stays false when encode returns false or throws, so both end in the same failure below.
        // An exception must not leave an OpenMP loop body, as that ends the program.
        bool done = false;
        try {
            // rowRange shares the pixels and excludes its end: first 0 and end 128 give rows 0 to
            // 127.
            const cv::Mat img = image.rowRange(sharding_rows[i].first, sharding_rows[i].end);
            done = codec->encode(img, encoded[i]);
        } catch (...) {
        }
        if (!done) {
            logShardFailure("encode", "Encode error.");
            status.store(EncodeError);
        }
    }
    // The loop ends in a barrier, so every shard has finished by now. Returning here leaves the
    // caller's bytes untouched.
    if (status.load() != Ok)
        return static_cast<ErrorCode>(status.load());

    std::uint64_t total = header.byte_size();
    // Sizes and starts go in shard order, the order in which the payloads are copied below.
    // Payloads of 300 and 200 bytes make the total the header's length plus 500.
    for (std::int32_t i = 0; i < count; ++i) {
        header.sizes.push_back(encoded[i].size);
        header.starts.push_back(sharding_rows[i].first);
        total += encoded[i].size;
    }
    Journal::put("encode", "Total size: " + std::to_string(total));
    CorvalBytes container = ownedBuffer(total);
    char* ptr = container.data.get();
    // The first payload is copied to wherever ptr stands next, so serialize has to leave it just
    // past the header.
    header.serialize(ptr);
    for (const CorvalBytes& payload : encoded) {
        std::memcpy(ptr, payload.data.get(), payload.size);
        ptr += payload.size;
    }
    bytes = std::move(container);
    Journal::put("encode", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

CorvalCodecs::ErrorCode CorvalCodecs::decode(cv::Mat& image, const CorvalBytes& bytes) {
    Journal::put("decode", "Start");
    const auto start_time = Clock::now();
    const ContainerReading reading = readContainer(bytes.data.get(), bytes.size);
    const ContainerLayout& layout = reading.layout;
    // Tested before the general check so that the message can name the letter.
    if (reading.problem == ContainerProblem::UnknownCodec) {
        Journal::put("decode", unsupportedCodecMessage(layout.codec_letter));
        return DecodeError;
    }
    if (!reading.ok()) {
        Journal::put("decode", "Invalid image header.");
        return DecodeError;
    }
    const std::int32_t letter = layout.codec_letter;
    // The container's letter chooses the codec, not params_.codec. Unknown letters were turned
    // away above, hence no null test.
    const CodecPointer codec = createCodec(letter);
    const std::vector<CorvalBytes> encoded = payloadViews(layout, bytes.data.get());
    if (const std::int32_t forged = firstForgedShard(*codec, layout, encoded); forged >= 0) {
        Journal::put("decode", "Shard " + std::to_string(forged) +
                                   " does not hold the rows the header gives it.");
        return DecodeError;
    }
    const auto count = static_cast<std::int32_t>(layout.shards.size());
    Journal::put("decode", "Image size: " + std::to_string(layout.cols) + " x " +
                               std::to_string(layout.rows) + " x " +
                               std::to_string(layout.channels) +
                               " channels, Sharding: " + std::to_string(count));
    Journal::put("decode", "Codec: " + letterText(params_.codec));

    std::atomic<std::int32_t> status{Ok};
    // A new Mat replaces the caller's, so other Mats that shared its old pixels keep them. A
    // container refused before this line leaves image as it was.
    image = cv::Mat(layout.rows, layout.cols, layout.channels == 1 ? CV_8UC1 : CV_8UC3);
    const std::int32_t team = teamSize({params_.threads, count, image.total() * image.elemSize(),
                                        leastBytesPerThread(letter, false)});
#pragma omp parallel for schedule(static) num_threads(team)
    for (std::int32_t i = 0; i < count; ++i) {
        bool done = false;
        try {
            // A first_row of 128 with 64 rows gives rows 128 to 191. The threads write without
            // locks, which needs bands that do not overlap.
            const ShardLayout& shard = layout.shards[static_cast<std::size_t>(i)];
            done = decodeShard(*codec, image.rowRange(shard.first_row, shard.first_row + shard.rows),
                               encoded[i]);
        } catch (...) {
        }
        if (!done) {
            logShardFailure("decode", "Decode error.");
            status.store(DecodeError);
        }
    }
    if (status.load() != Ok) {
        // Some bands may already be decoded; the release hands back an empty image instead of a
        // partly filled one.
        image.release();
        return static_cast<ErrorCode>(status.load());
    }
    Journal::put("decode", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}
