// Writes a starting corpus for every fuzz target into OUT/<target>/: valid
// containers of every codec and their truncated and bit-flipped forms, bare
// shard payloads behind the band prefix the codec targets read, QOI streams
// and pixel bytes. Fuzzing from valid inputs reaches the shard loops and the
// codecs at once instead of spending its time rediscovering the magic.
//   seed_generator OUT
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qoixx.hpp>

#include "CorvalCodecs.h"
#include "FuzzInput.h"
#include "codecs/CodecRegistry.h"

using namespace corval;

namespace fs = std::filesystem;
using corval::fuzz::BandPrefix;
using corval::fuzz::ImagePrefix;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Geometry {
    int cols;
    int rows;
    int channels;
};

// Single pixels, odd sizes that leave a short last shard, gray heights that
// are no multiple of 3, and the largest side the targets take.
constexpr Geometry kGeometries[] = {
    {1, 1, 1}, {1, 1, 3}, {7, 5, 1}, {7, 5, 3}, {16, 10, 1}, {13, 17, 3}, {64, 4, 3}, {5, 64, 1},
};

// Gradients with some noise: runs and small differences for QOI, filters for
// PNG, and every row different.
cv::Mat seedImage(const Geometry& geometry) {
    cv::Mat image(geometry.rows, geometry.cols, CV_MAKETYPE(CV_8U, geometry.channels));
    cv::RNG rng(static_cast<std::uint64_t>(geometry.cols * 131 + geometry.rows));
    for (int y = 0; y < image.rows; ++y) {
        auto* row = image.ptr<std::uint8_t>(y);
        for (int x = 0; x < image.cols * geometry.channels; ++x)
            row[x] = static_cast<std::uint8_t>(x / 4 * 9 + y * 5 + (rng.uniform(0, 6) == 0 ? rng.uniform(0, 256) : 0));
    }
    return image;
}

std::string name(const Geometry& geometry) {
    return std::to_string(geometry.cols) + "x" + std::to_string(geometry.rows) + "x" +
           std::to_string(geometry.channels);
}

Bytes bytesOf(const CorvalBytes& bytes) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data.get());
    return {first, first + bytes.size};
}

Bytes concatenated(Bytes prefix, const Bytes& rest) {
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    return prefix;
}

class SeedFolder {
public:
    SeedFolder(const fs::path& root, const char* target) : folder_(root / target) {
        fs::create_directories(folder_);
    }

    void write(const std::string& file, const Bytes& bytes) const {
        std::ofstream out(folder_ / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + (folder_ / file).string());
    }

    // The bytes cut short inside the header, at its end and inside the last payload.
    void writeTruncated(const std::string& file, const Bytes& bytes, std::size_t header_size) const {
        for (const std::size_t cut : {header_size / 2, header_size, bytes.size() - 1})
            if (cut < bytes.size())
                write(file + "_cut" + std::to_string(cut), Bytes(bytes.begin(), bytes.begin() + cut));
    }

    // One bit flipped in a header field, a shard table and the payloads.
    void writeFlipped(const std::string& file, const Bytes& bytes, std::size_t header_size) const {
        for (const std::size_t at : {std::size_t{6}, header_size - 5, header_size + 3, bytes.size() - 2}) {
            if (at >= bytes.size())
                continue;
            Bytes flipped = bytes;
            flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            write(file + "_flip" + std::to_string(at), flipped);
        }
    }

private:
    fs::path folder_;
};

std::size_t headerSize(const Bytes& container) {
    const std::uint32_t shards = container[17] | container[18] << 8 | container[19] << 16 |
                                 static_cast<std::uint32_t>(container[20]) << 24;
    return 25 + 12 * std::size_t{shards};
}

void writeContainerSeeds(const fs::path& root) {
    const SeedFolder decode(root, "container_decode_fuzzer");
    const SeedFolder header(root, "container_header_fuzzer");
    for (const Geometry& geometry : kGeometries) {
        for (const std::int32_t codec : corval::fuzz::codecLetters()) {
            for (std::int32_t threads = 1; threads <= 3; ++threads) {
                CorvalBytes encoded;
                if (CorvalCodecs({codec, threads}).encode(seedImage(geometry), encoded) != CorvalCodecs::Ok)
                    throw std::runtime_error("cannot encode " + name(geometry));
                const Bytes container = bytesOf(encoded);
                const std::string file = std::string(1, static_cast<char>(codec)) + "_" + name(geometry) +
                                         "_t" + std::to_string(threads);
                const std::size_t header_size = headerSize(container);
                decode.write(file, container);
                decode.writeTruncated(file, container, header_size);
                decode.writeFlipped(file, container, header_size);
                header.write(file, Bytes(container.begin(), container.begin() + header_size));
                header.writeTruncated(file, container, header_size);
            }
        }
    }
}

Bytes shardPayload(std::int32_t codec, const cv::Mat& band) {
    CorvalBytes payload;
    if (!createCodec(codec)->encode(band, payload))
        throw std::runtime_error("cannot encode a band");
    return bytesOf(payload);
}

void writePayloadSeeds(const fs::path& root) {
    const SeedFolder qoi(root, "qoi_codec_decode_fuzzer");
    const SeedFolder file(root, "image_file_codec_decode_fuzzer");
    for (const Geometry& geometry : kGeometries) {
        const cv::Mat band = seedImage(geometry);
        BandPrefix prefix;
        prefix.type = band.type();
        prefix.rows = band.rows;
        prefix.cols = band.cols;
        qoi.write(name(geometry), concatenated(prefix.bytes(), shardPayload('q', band)));
        for (const std::int32_t codec : corval::fuzz::fileCodecLetters()) {
            BandPrefix file_prefix = prefix;
            file_prefix.file_codec = codec;
            file.write(std::string(1, static_cast<char>(codec)) + "_" + name(geometry),
                       concatenated(file_prefix.bytes(), shardPayload(codec, band)));
        }
    }
}

// What the qoixx targets read: a channel selector byte (0 keeps the stream's
// channels, 1 asks for 3, 2 for 4) and the stream; for the encoder a channel
// byte (bit 0: four), a width byte and the pixels.
void writeQoixxSeeds(const fs::path& root) {
    const SeedFolder decode(root, "qoixx_decode_fuzzer");
    const SeedFolder encode(root, "qoixx_encode_fuzzer");
    for (const Geometry& geometry : kGeometries) {
        for (const std::uint8_t channels : {3, 4}) {
            const cv::Mat image = seedImage({geometry.cols * channels, geometry.rows, 1});
            const Bytes pixels(image.datastart, image.dataend);
            const qoixx::qoi::desc desc{static_cast<std::uint32_t>(geometry.cols),
                                        static_cast<std::uint32_t>(geometry.rows), channels,
                                        qoixx::qoi::colorspace::srgb};
            const Bytes stream = qoixx::qoi::encode<Bytes>(pixels.data(), pixels.size(), desc);
            const std::string file = name(geometry) + "_" + std::to_string(channels);
            for (const std::uint8_t selector : {0, 1, 2})
                decode.write(file + "_as" + std::to_string(selector), concatenated({selector}, stream));
            const Bytes encoder_prefix = {static_cast<std::uint8_t>(channels == 4 ? 1 : 0),
                                          static_cast<std::uint8_t>(geometry.cols - 1)};
            encode.write(file, concatenated(encoder_prefix, pixels));
        }
    }
}

void writeRoundTripSeeds(const fs::path& root) {
    const SeedFolder roundtrip(root, "roundtrip_fuzzer");
    for (const Geometry& geometry : kGeometries) {
        const cv::Mat image = seedImage(geometry);
        const Bytes pixels(image.datastart, image.dataend);
        for (const bool window : {false, true}) {
            const ImagePrefix prefix{geometry.channels, window, geometry.cols, 1 + geometry.rows % 3,
                                     1 + geometry.cols % 3};
            roundtrip.write(name(geometry) + (window ? "_window" : ""), concatenated(prefix.bytes(), pixels));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_generator OUT\n");
        return 1;
    }
    try {
        const fs::path root(argv[1]);
        writeContainerSeeds(root);
        writePayloadSeeds(root);
        writeQoixxSeeds(root);
        writeRoundTripSeeds(root);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "seed_generator: %s\n", error.what());
        return 2;
    }
    return 0;
}
