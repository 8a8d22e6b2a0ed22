// The wait loop shared by single waits on events and by waits on several objects.
#pragma once
#include <cstdint>
#include <span>

#include "objects/object_store.h"
#include "objects/wait_result.h"

namespace kestrel::obj::detail {

// Takes one object (the lowest index that can be taken) or, when `all`, every
// object; sleeps on their futex words in between. kInvalidParameter for no
// objects, more than kMaximumWaitObjects, or one object twice in an all-wait.
WaitResult WaitObjects(std::span<SharedObject* const> objects, bool all, std::uint32_t timeout_ms);

}  // namespace kestrel::obj::detail
