#include "codecs/NoFreeAllocator.h"

#include <cstdio>
#include <cstdlib>

namespace corval {

void BlockRegistry::add(void* block) {
    const std::scoped_lock lock(mutex_);
    blocks_.insert(block);
}

bool BlockRegistry::contains(void* block) const {
    const std::scoped_lock lock(mutex_);
    return blocks_.count(block) != 0;
}

void BlockRegistry::remove(void* block) {
    const std::scoped_lock lock(mutex_);
    blocks_.erase(block);
}

void nullBlockOfNonZeroSize() noexcept {
    std::fputs("null pointer cannot point to a block of non-zero size\n", stderr);
    std::abort();
}

CorvalBytes handOver(DetachableBytes& bytes) {
    char* const block = bytes.data();
    CorvalBytes owner;
    try {
        owner.data = std::shared_ptr<char>(block, std::default_delete<char[]>());
    } catch (...) {
        // The shared_ptr has already released the block; unlist it so that
        // the vector does not release it a second time.
        NoFreeAllocator<char>::registry().remove(block);
        throw;
    }
    owner.size = bytes.size();
    NoFreeAllocator<char>::registry().remove(block);
    return owner;
}

} // namespace corval
