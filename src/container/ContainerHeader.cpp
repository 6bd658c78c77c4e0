/*
 * Converts the header record to its packed little-endian bytes and back. serialize writes the
 * fields in the order in which parse reads them, so the two must change together, and byte_size
 * must go on giving the length they share. parse fills a separate record and replaces the caller's
 * only once the read has succeeded.
 */
#include "container/ContainerHeader.h"

#include "common/ByteReader.h"

namespace corval {

using corval::ByteReader;
using corval::writeLittleEndian;

std::uint64_t ContainerHeader::byte_size() const noexcept {
    // A negative count adds no table bytes; 3 shards give 21 + 36 + 4 = 61.
    return kFixedBytes + 12u * static_cast<std::uint64_t>(shards > 0 ? shards : 0) + 4u;
}

void ContainerHeader::serialize(char*& cursor) const {
    for (const char byte : magic)
        *cursor++ = byte;
    writeLittleEndian(cursor, cols);
    writeLittleEndian(cursor, rows);
    writeLittleEndian(cursor, channels);
    writeLittleEndian(cursor, shards);
    for (const std::uint64_t size : sizes)
        writeLittleEndian(cursor, size);
    for (const std::int32_t start : starts)
        writeLittleEndian(cursor, start);
    writeLittleEndian(cursor, reserved);
}

namespace {

bool readFixedFields(ByteReader& reader, ContainerHeader& header) {
    return reader.readBytes(header.magic.data(), header.magic.size()) &&
           reader.readLittleEndian(header.cols) && reader.readLittleEndian(header.rows) &&
           reader.readLittleEndian(header.channels) && reader.readLittleEndian(header.shards);
}

bool readShardTables(ByteReader& reader, ContainerHeader& header) {
    // parse calls this only with a count in 0..kMaxShards, so the cast cannot wrap.
    const auto count = static_cast<std::size_t>(header.shards);
    // Checked before the tables are allocated, so a short buffer costs nothing.
    if (reader.remaining() < 12u * count + 4u)
        return false;
    header.sizes.resize(count);
    header.starts.resize(count);
    for (std::uint64_t& size : header.sizes)
        reader.readLittleEndian(size);
    for (std::int32_t& start : header.starts)
        reader.readLittleEndian(start);
    return reader.readLittleEndian(header.reserved);
}

} // namespace

bool ContainerHeader::parse(const char*& cursor, std::uint64_t size) {
    ByteReader reader(cursor, size);
    ContainerHeader parsed;
    if (!readFixedFields(reader, parsed))
        return false;
    // With such a count the cursor stops at byte 21 and the call still succeeds; readContainer
    // then reports ShardCount.
    if (parsed.shards < 0 || parsed.shards > kMaxShards)
        parsed.shards = 0;
    else if (!readShardTables(reader, parsed))
        return false;
    *this = std::move(parsed);
    cursor += reader.position();
    return true;
}

} // namespace corval
