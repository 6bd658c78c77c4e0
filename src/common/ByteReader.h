#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace corval {

// The one way untrusted bytes are read: a cursor over [data, data + size) that
// never moves past the end. Every read either succeeds in full or fails and
// leaves the cursor where it was, so a caller checks once per field.
class ByteReader {
public:
    ByteReader(const char* data, std::uint64_t size) noexcept : data_(data), size_(size) {}

    std::uint64_t position() const noexcept { return position_; }
    std::uint64_t remaining() const noexcept { return size_ - position_; }
    const char* cursor() const noexcept { return data_ + position_; }

    // Little-endian integer of sizeof(T) bytes: our container and trailers.
    template <class T>
    bool readLittleEndian(T& value) noexcept {
        return readInteger(value, [](std::size_t i) { return i; });
    }

    // Big-endian integer of sizeof(T) bytes: the file headers of PNG and QOI.
    template <class T>
    bool readBigEndian(T& value) noexcept {
        return readInteger(value, [](std::size_t i) { return sizeof(T) - 1 - i; });
    }

    bool skip(std::uint64_t count) noexcept {
        if (remaining() < count)
            return false;
        position_ += count;
        return true;
    }

    bool readBytes(char* out, std::uint64_t count) noexcept {
        if (remaining() < count)
            return false;
        std::memcpy(out, cursor(), static_cast<std::size_t>(count));
        position_ += count;
        return true;
    }

    // Hands out a view of the next count bytes and moves past them.
    bool take(std::uint64_t count, const char*& view) noexcept {
        if (remaining() < count)
            return false;
        view = cursor();
        position_ += count;
        return true;
    }

private:
    // byte_index(i) is the position in the value of the i-th byte read.
    template <class T, class ByteIndex>
    bool readInteger(T& value, ByteIndex byte_index) noexcept {
        static_assert(std::is_integral_v<T>);
        if (remaining() < sizeof(T))
            return false;
        std::make_unsigned_t<T> bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<std::make_unsigned_t<T>>(
                        static_cast<unsigned char>(data_[position_ + i])) << (8 * byte_index(i));
        value = static_cast<T>(bits);
        position_ += sizeof(T);
        return true;
    }

    const char* data_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// Little-endian store of sizeof(T) bytes at out, moving out past them.
template <class T>
void writeLittleEndian(char*& out, T value) noexcept {
    static_assert(std::is_integral_v<T>);
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, bits = static_cast<decltype(bits)>(bits >> 8))
        *out++ = static_cast<char>(bits & 0xFFu);
}

// a + b, refusing (false) a sum that does not fit in 64 bits.
inline bool addWithoutOverflow(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) noexcept {
    if (b > std::numeric_limits<std::uint64_t>::max() - a)
        return false;
    sum = a + b;
    return true;
}

// a * b, refusing (false) a product that does not fit in 64 bits.
inline bool multiplyWithoutOverflow(std::uint64_t a, std::uint64_t b, std::uint64_t& product) noexcept {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return false;
    product = a * b;
    return true;
}

} // namespace corval
