#include "c_api/OwnerRegistry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace corval::c_api {

namespace {

struct Owners {
    std::mutex lock;
    std::unordered_map<void*, std::shared_ptr<void>> by_data;
};

// Never destroyed: a caller may still give a pointer back from its own
// static destructors at exit.
Owners& owners() {
    static Owners* const instance = new Owners;
    return *instance;
}

} // namespace

void* registerOwner(void* data, std::shared_ptr<void> owner) {
    Owners& all = owners();
    const std::lock_guard<std::mutex> guard(all.lock);
    all.by_data.insert_or_assign(data, std::move(owner));
    return data;
}

void releaseOwner(void* data) noexcept {
    if (data == nullptr)
        return;
    std::shared_ptr<void> owner;
    Owners& all = owners();
    try {
        const std::lock_guard<std::mutex> guard(all.lock);
        const auto found = all.by_data.find(data);
        if (found == all.by_data.end())
            return;
        owner = std::move(found->second);
        all.by_data.erase(found);
    } catch (...) {  // the lock failed: nothing was released
        return;
    }
    // owner releases the bytes here, outside the lock.
}

} // namespace corval::c_api
