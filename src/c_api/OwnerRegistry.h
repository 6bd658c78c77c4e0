#pragma once

#include <memory>

namespace corval::c_api {

// The owners of what the C interface hands its callers, be it a container's
// shared buffer or a decoded image: each stays here, under the pointer the
// caller holds, until the caller gives it back (corval_free). Safe from any
// thread.

// Keeps owner, which keeps data alive, until releaseOwner(data). Returns data.
void* registerOwner(void* data, std::shared_ptr<void> owner);

// Drops the owner registered under data; any other pointer is ignored.
void releaseOwner(void* data) noexcept;

} // namespace corval::c_api
