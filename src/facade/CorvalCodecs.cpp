/*
 * Turns a cv::Mat into a sharded container in memory and back, ending each call in an error code.
 * Encoding plans the shards, codes them in parallel, then builds the header and assembles the
 * container from the payloads. Both ways of decoding check the header first and only then allocate
 * the image and fill it from the shards. The letter set at construction chooses the codec for
 * encoding, while decoding goes by the letter in the container; the thread count serves both.
 */
#include "CorvalCodecs.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "Journal.h"
#include "codecs/CodecRegistry.h"
#include "common/UsableCpus.h"
#include "container/ContainerReader.h"
#include "engine/ContainerAssembly.h"
#include "engine/ShardDecoder.h"
#include "engine/ShardEncoder.h"
#include "engine/ShardPlan.h"
#include "log/ElapsedTime.h"
#include "log/LogText.h"

using namespace corval;

namespace {

using Clock = std::chrono::steady_clock;

std::string unsupportedCodecMessage(std::int32_t letter) {
    return "Unsupported codec type." + corval::printableLetter(letter);
}

// A line a shard, all built in one buffer: building each line from strings
// of its own took about as long as coding a shard of a small image.
void logShardPlan(const std::vector<ShardRows>& shards) {
    std::string line;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        // The end row is excluded: ten rows cut at 6 log as "0: 0 - 6" and "1: 6 - 10".
        line.assign("    Sharding ");
        appendNumber(line, i);
        line += ": ";
        appendNumber(line, shards[i].first);
        line += " - ";
        appendNumber(line, shards[i].end);
        Journal::put("encode", line);
    }
}

// OpenMP's maximum where OMP_NUM_THREADS or omp_set_num_threads chose it;
// otherwise the usable CPUs: OpenMP's own default is the affinity mask
// alone, which a CPU quota may cut further.
std::int32_t defaultThreadCount() {
    const int openmp = omp_get_max_threads();
    // The variable is tested as well as the count: with 8 processors, OMP_NUM_THREADS=8 gives the
    // same maximum as no setting at all. A maximum of 4 there shows a choice without the variable.
    if (std::getenv("OMP_NUM_THREADS") != nullptr || openmp != omp_get_num_procs())
        return openmp;
    return usableCpus();
}

std::int32_t normalisedThreadCount(std::int32_t requested) {
    // Only -1 asks for the default; 0 or -5 becomes 1. planShards refuses a count below 1, and its
    // rounding divides by the count.
    const std::int32_t threads = requested == -1 ? defaultThreadCount() : requested;
    return threads < 1 ? 1 : threads;
}

struct ReadableContainer {
    ContainerLayout layout;
    CodecPointer codec;
};

// decode's checks of the header, all made before anything is allocated; each
// refusal is logged.
std::optional<ReadableContainer> readableContainer(const CorvalBytes& bytes) {
    ContainerReading reading = readContainer(bytes.data.get(), bytes.size);
    // Tested ahead of the general refusal so that the log can name the letter, which the layout
    // carries even though the reading failed.
    if (reading.problem == ContainerProblem::UnknownCodec) {
        Journal::put("decode", unsupportedCodecMessage(reading.layout.codec_letter));
        return std::nullopt;
    }
    if (!reading.ok()) {
        Journal::put("decode", "Invalid image header.");
        return std::nullopt;
    }
    CodecPointer codec = createCodec(reading.layout.codec_letter);
    // Dereferencing the codec relies on letters without one having been refused above as
    // UnknownCodec. The result is a shard index, so 0 is already a finding and only a negative
    // value means that none is undersized.
    if (const std::int32_t undersized = firstUndersizedShard(*codec, reading.layout); undersized >= 0) {
        Journal::put("decode", "Shard " + std::to_string(undersized) +
                                   " does not hold the rows the header gives it.");
        return std::nullopt;
    }
    return ReadableContainer{std::move(reading.layout), std::move(codec)};
}

// The geometry as the header gives it, and the facade's own codec letter.
void logDecodeGeometry(const ContainerLayout& layout, std::int32_t own_letter) {
    Journal::put("decode", "Image size: " + std::to_string(layout.cols) + " x " +
                               std::to_string(layout.rows) + " x " +
                               std::to_string(layout.channels) +
                               " channels, Sharding: " + std::to_string(layout.shards.size()));
    Journal::put("decode", "Codec: " + corval::printableLetter(own_letter));
}

// Rows and shards as the sharding lines give them: the end excluded.
void logRowsRead(const ContainerLayout& layout, RowRange rows) {
    const ShardRange shards = shardsMeeting(layout, rows);
    Journal::put("decode", "Rows: " + std::to_string(rows.first) + " - " + std::to_string(rows.end) + " of " +
                               std::to_string(layout.rows) + ", shards: " + std::to_string(shards.first) +
                               " - " + std::to_string(shards.end) + " of " +
                               std::to_string(layout.shards.size()));
}

// Every channel count but 1 maps to three channels, so a layout must hold one or three.
int imageTypeOf(const ContainerLayout& layout) { return layout.channels == 1 ? CV_8UC1 : CV_8UC3; }

} // namespace

// A request of -1 is resolved here, once: a later change of OpenMP's setting does not alter the
// count this object keeps.
CorvalCodecs::CorvalCodecs(Params params)
    : params_{params.codec, normalisedThreadCount(params.threads)} {}

CorvalCodecs::~CorvalCodecs() { Journal::sync(); }

CorvalCodecs& CorvalCodecs::operator=(const CorvalCodecs& other) {
    params_ = other.params_;
    return *this;
}

// The caller's bytes are assigned only after every shard has been coded, so a refused image or a
// failed shard leaves them as they were.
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
    // OpenCV sets rows and cols to -1 in a Mat of more than two dimensions, so there would be no
    // bands of rows to plan.
    if (image.dims != 2) {
        Journal::put("encode", "Image is not two-dimensional.");
        return EncodeError;
    }
    Journal::put("encode", "Image size: " + std::to_string(image.cols) + " x " +
                               std::to_string(image.rows) + " x " + std::to_string(image.channels()));
    Journal::put("encode", "Codec: " + corval::printableLetter(params_.codec));

    const ShardGeometry geometry{
        .rows = image.rows,
        .cols = image.cols,
        .channels = image.channels(),
        .pixel_bytes = image.elemSize(),
    };
    // Planned from the configured thread count, not from the team that later runs, so the cuts do
    // not depend on the machine's processors. If the codec's limits allow the whole image in one
    // band, 10 rows on 4 threads give 4 shards of at most 3 rows: 0 - 3, 3 - 6, 6 - 9 and 9 - 10.
    const ShardPlan plan = planShards(geometry, codec->limits(), params_.threads);
    if (!plan.ok()) {
        Journal::put("encode", plan.refusal);
        return EncodeError;
    }
    logShardPlan(plan.shards);
    auto encoded = encodeShards(*codec, params_.codec, image, plan.shards, params_.threads);
    // Nothing is logged here because runShards has already logged a line for each failed shard.
    if (!encoded)
        return EncodeError;

    // Built from the finished payloads, and before the assembly below moves them away; encoded
    // must not be read after that.
    const ContainerHeader header = containerHeaderFor(params_.codec, image, plan.shards, *encoded);
    Journal::put("encode", "Total size: " + std::to_string(containerSize(header)));
    bytes = assembleContainer(header, std::move(*encoded), params_.codec, image.total() * image.elemSize(),
                              params_.threads);
    Journal::put("encode", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

// A container refused by the header checks leaves the caller's image untouched. Once those pass,
// the image is replaced, and it ends up empty if decoding the shards fails.
CorvalCodecs::ErrorCode CorvalCodecs::decode(cv::Mat& image, const CorvalBytes& bytes) {
    Journal::put("decode", "Start");
    const auto start_time = Clock::now();
    const std::optional<ReadableContainer> container = readableContainer(bytes);
    if (!container)
        return DecodeError;
    const ContainerLayout& layout = container->layout;
    logDecodeGeometry(layout, params_.codec);
    const std::vector<CorvalBytes> payloads = payloadViews(layout, bytes.data.get());

    // A new Mat instead of create(), which would reuse a buffer of the same size and type: other
    // Mats sharing the caller's old pixels are not overwritten.
    image = cv::Mat(layout.rows, layout.cols, imageTypeOf(layout));
    if (!decodeShards(*container->codec, layout, payloads, image, params_.threads)) {
        // Some shards may already have written their rows; releasing keeps a partly decoded image
        // from the caller.
        image.release();
        return DecodeError;
    }
    Journal::put("decode", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

CorvalCodecs::ErrorCode CorvalCodecs::decodeRows(cv::Mat& image, const CorvalBytes& bytes, std::int32_t first,
                                                 std::int32_t end) {
    Journal::put("decode", "Start");
    const auto start_time = Clock::now();
    const std::optional<ReadableContainer> container = readableContainer(bytes);
    if (!container)
        return DecodeError;
    const ContainerLayout& layout = container->layout;
    const RowRange rows{first, end};
    // Has to come before logRowsRead and the allocation, which take the range as given: first 8
    // and end 4 would ask for a height of -4.
    if (!isRowRangeOf(layout, rows)) {
        Journal::put("decode", "Rows " + std::to_string(first) + " - " + std::to_string(end) +
                                   " are no range of the image's " + std::to_string(layout.rows) + " rows.");
        return DecodeError;
    }
    logDecodeGeometry(layout, params_.codec);
    logRowsRead(layout, rows);
    const std::vector<CorvalBytes> payloads = payloadViews(layout, bytes.data.get());

    // Holds just the requested rows: first 4 and end 10 give a Mat six rows high, whatever the
    // height of the whole image.
    image = cv::Mat(end - first, layout.cols, imageTypeOf(layout));
    if (!decodeShardRows(*container->codec, layout, payloads, rows, image, params_.threads)) {
        image.release();
        return DecodeError;
    }
    Journal::put("decode", corval::spendTimeMessage(start_time, Clock::now()));
    return Ok;
}

// Returns string literals, so the caller frees nothing and the pointer stays valid.
const char* toString(CorvalCodecs::ErrorCode code) noexcept {
    switch (code) {
    case CorvalCodecs::Ok: return "Success.";
    case CorvalCodecs::FileOpenError: return "The file does not exist or cannot be opened.";
    case CorvalCodecs::FileReadError: return "The file is empty or could not be read in full.";
    case CorvalCodecs::FileWriteError: return "The file could not be written.";
    case CorvalCodecs::EncodeError: return "The image could not be encoded.";
    case CorvalCodecs::DecodeError: return "The container is damaged or could not be decoded.";
    case CorvalCodecs::ExtensionMismatch:
        return "The file suffix does not name the configured codec.";
    }
    // Reached by a value outside the cases, such as an integer cast to ErrorCode.
    return "Unknown result code.";
}
