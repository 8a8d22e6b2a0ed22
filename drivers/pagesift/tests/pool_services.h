// The module's allocator without a core, for programs that drive the
// pattern table alone: the pool that the core would hand over.
#pragma once
#include "coredriver/core_service_table.h"
#include "kernel/pool.h"
#include "pagesift/driver_state.h"

namespace kestrel::pagesift::test {

inline void UsePoolServices() {
  static coredriver::CoreServiceTable services{};
  services.allocate = kern::PoolAllocate;
  services.free = kern::PoolFree;
  Driver().services = &services;
}

}  // namespace kestrel::pagesift::test
