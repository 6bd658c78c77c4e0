#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CorvalCodecs.h"

namespace corval {

// The addresses of the blocks a NoFreeAllocator still owns. A block leaves
// it either when its vector gives it back or when it is detached, that is
// handed to a new owner who releases it with delete[]. Each operation holds
// the mutex for its own look at the set and for nothing else.
class BlockRegistry {
public:
    void add(void* block);
    bool contains(void* block) const;
    // Unlists the block, if listed. Detaching a block is a remove.
    void remove(void* block);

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
        // A byte count past 64 bits is a request no heap can meet.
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
        if (pointer == nullptr && count != 0)
            nullBlockOfNonZeroSize();
        // A detached block belongs to its new owner now. Looking up and
        // unlisting are two locked steps: only the thread that holds the
        // block's vector gives it back or detaches it.
        if (pointer == nullptr || !registry().contains(pointer))
            return;
        registry().remove(pointer);
        delete[] reinterpret_cast<char*>(pointer);
    }

    // Elements are left uninitialised, as new char[] leaves them: a vector
    // sized for a worst case then writes, and faults in, only what it uses.
    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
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
