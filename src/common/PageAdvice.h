#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Hints to the kernel about the pages of the library's large buffers. Only
// hints: elsewhere, or where the kernel does not take them, nothing changes.
namespace corval {

inline constexpr std::uintptr_t kSmallPage = 4096;
inline constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

// [begin, end) shrunk to whole pages of `page` bytes.
struct PageRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

inline PageRange wholePagesIn(const void* data, std::size_t size, std::uintptr_t page) {
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    return {(first + page - 1) & ~(page - 1), (first + size) & ~(page - 1)};
}

// Asks the kernel to back the whole 2 MiB pages inside a large buffer that
// is about to be filled for the first time with huge pages: filling it then
// takes one page fault per 2 MiB instead of one per 4 KiB.
inline bool hugePagesAdvisedFor([[maybe_unused]] std::uint64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    return size >= 2 * kHugePage;
#else
    return false;
#endif
}

inline void adviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const PageRange pages = wholePagesIn(data, size, kHugePage);
    if (data != nullptr && hugePagesAdvisedFor(size) && pages.end > pages.begin)
        madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
#endif
}

// Gives the whole pages inside bytes that will never be read again back to
// the system now rather than when their buffer is released, so that a buffer
// being copied and its copy are not resident in full at once.
inline void releasePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const PageRange pages = wholePagesIn(data, size, kSmallPage);
    if (data != nullptr && pages.end > pages.begin)
        madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_DONTNEED);
#endif
}

// Copies size bytes a piece at a time, giving each copied piece's pages of
// `from` back at once, so that the source and its copy are never resident
// in full together.
inline void copyReleasingSource(char* to, char* from, std::uint64_t size) {
    constexpr std::uint64_t kPiece = std::uint64_t{256} << 10;
    for (std::uint64_t done = 0; done < size; done += kPiece) {
        const std::uint64_t piece = std::min(kPiece, size - done);
        std::memcpy(to + done, from + done, piece);
        releasePages(from + done, piece);
    }
}

} // namespace corval
