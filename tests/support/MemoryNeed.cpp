/*
 * Works out how much memory the process can still take, as the smallest of the system's figure and
 * what each of its control groups leaves, and words a shortfall for a skip message. A figure that
 * cannot be read counts as no limit, so missing information never causes a skip.
 */
#include "support/MemoryNeed.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "common/UsableCpus.h"

namespace corval::test {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// "name value" lines of /proc/meminfo (in kB) and memory.stat (in bytes).
std::optional<std::uint64_t> field(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        std::uint64_t value = 0;
        // meminfo puts a colon after the name and memory.stat does not, so both forms match; the
        // value keeps the file's own unit.
        if (words >> key >> value && (key == name || key == name + ":"))
            return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> number(const fs::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (in >> value)
        return value;
    return std::nullopt;  // absent, or "max"
}

// What one group's limit leaves: version 2 memory.max over memory.current,
// version 1 memory.limit_in_bytes over memory.usage_in_bytes; inactive file
// pages are the cache the kernel takes back first.
std::uint64_t leftIn(const fs::path& folder) {
    const bool version2 = fs::exists(folder / "memory.max");
    const auto limit = number(folder / (version2 ? "memory.max" : "memory.limit_in_bytes"));
    const auto used = number(folder / (version2 ? "memory.current" : "memory.usage_in_bytes"));
    // A group without a numeric limit, such as one set to "max", must not lower the minimum.
    if (!limit || !used)
        return kUnlimited;
    const std::uint64_t cache =
        field(folder / "memory.stat", version2 ? "inactive_file" : "total_inactive_file").value_or(0);
    // Both min calls keep the unsigned subtractions from wrapping. With limit 1000, usage 900 and
    // cache 300, holding is 600 and 400 is left; holding above the limit leaves 0.
    const std::uint64_t holding = *used - std::min(*used, cache);
    return *limit - std::min(*limit, holding);
}

std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

} // namespace

std::uint64_t availableMemory() {
    // Converts kB to bytes; the fallback is divided by 1024 first so that the multiplication
    // cannot overflow.
    std::uint64_t available = field("/proc/meminfo", "MemAvailable").value_or(kUnlimited / 1024) * 1024;
    for (const fs::path& folder : cgroupFolders("memory"))
        available = std::min(available, leftIn(folder));
    return available;
}

std::string memoryShortfall(std::uint64_t bytes) {
    const std::uint64_t available = availableMemory();
    if (available >= bytes)
        return {};
    return "needs " + gigabytes(bytes) + " of memory, " + gigabytes(available) +
           " available (MemAvailable, and the memory limit of the process's control group)";
}

} // namespace corval::test
