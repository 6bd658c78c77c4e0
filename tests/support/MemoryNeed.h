#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace corval::test {

// The bytes this process may still take: MemAvailable, or less where the
// memory limit of its control group (or one above it) leaves less, counting
// the page cache that the group can give back as free.
std::uint64_t availableMemory();

// Why a test that needs bytes of memory cannot run here, or empty.
std::string memoryShortfall(std::uint64_t bytes);

} // namespace corval::test

// Skips the running test, naming what it needs and what there is, when the
// memory available is below bytes: the long tests hold gigabyte images and
// would otherwise fail on a smaller machine instead of saying why.
#define CORVAL_SKIP_WITHOUT_MEMORY(bytes)                                                    \
    if (const std::string corval_shortfall = ::corval::test::memoryShortfall(bytes);         \
        !corval_shortfall.empty())                                                           \
    GTEST_SKIP() << corval_shortfall

// Gigabytes as the tests state what they need.
constexpr std::uint64_t operator""_GB(long double gigabytes) {
    return static_cast<std::uint64_t>(gigabytes * 1e9);
}
