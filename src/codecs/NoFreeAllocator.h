#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "CorvalCodecs.h"

namespace corval {

// The addresses of the blocks a NoFreeAllocator still owns. A block leaves
// it either when its vector gives it back or when it is detached, that is
// handed to a new owner who releases it with delete[].
class BlockRegistry {
public:
    void add(void* block);
    bool contains(void* block) const;
    // Unlists the block; true when it was listed. Detaching is a remove.
    bool remove(void* block);

private:
    std::unordered_set<void*> blocks_;
    mutable std::mutex mutex_;
};

// Reports the broken precondition of deallocate and aborts.
[[noreturn]] void nullBlockOfNonZeroSize() noexcept;

// Allocator whose blocks are arrays of char from new[], the same form as the
// owning buffers of CorvalBytes, so a vector's block can be detached and
// handed to a CorvalBytes without copying it. A vector destroyed after the
// hand-over finds its block unlisted and leaves it alone.
template <class T>
class NoFreeAllocator {
    // Blocks come from new char[], which is aligned only for fundamental types.
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

public:
    using value_type = T;
    using is_always_equal = std::true_type;

    NoFreeAllocator() noexcept = default;
    template <class U>
    NoFreeAllocator(const NoFreeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        char* block = new char[count * sizeof(T)];
        try {
            registry().add(block);
        } catch (...) {
            delete[] block;
            throw;
        }
        return reinterpret_cast<T*>(block);
    }

    void deallocate(T* pointer, std::size_t count) noexcept {
        if (pointer == nullptr) {
            if (count != 0)
                nullBlockOfNonZeroSize();
            return;
        }
        // A detached block belongs to its new owner now.
        if (registry().remove(pointer))
            delete[] reinterpret_cast<char*>(pointer);
    }

    // One registry per element type; rebound allocators keep their own.
    static BlockRegistry& registry() {
        static BlockRegistry instance;
        return instance;
    }

    friend bool operator==(const NoFreeAllocator&, const NoFreeAllocator&) noexcept { return true; }
};

using DetachableBytes = std::vector<char, NoFreeAllocator<char>>;

// Moves the vector's block into a CorvalBytes of the vector's size, without a
// copy. The vector must not be used afterwards except to be destroyed.
CorvalBytes handOver(DetachableBytes& bytes);

} // namespace corval
