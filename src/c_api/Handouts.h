#pragma once

#include <memory>

namespace corval::c_api {

// What the C interface hands to its callers stays alive here until they give
// the pointer back (corval_free): the owner of every pointer handed out, be
// it a container's shared buffer or a decoded image. Safe from any thread.
// Returns data, which the owner keeps alive.
void* handOut(void* data, std::shared_ptr<void> owner);

// Releases what was handed out under data; anything else is ignored.
void takeBack(void* data) noexcept;

} // namespace corval::c_api
