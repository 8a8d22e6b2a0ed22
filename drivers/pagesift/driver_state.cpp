#include "pagesift/driver_state.h"

#include "kernel/interlocked.h"
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

namespace {
constexpr std::uint32_t kNonPagedPool = 1;
}

DriverState& Driver() {
  static DriverState state;
  return state;
}

FilterHooks& Hooks() {
  static FilterHooks hooks;
  return hooks;
}

void* Allocate(std::size_t size) { return Driver().services->allocate(size, kNonPagedPool); }

void Free(void* block) { Driver().services->free(block); }

void CountAdd(std::uint32_t HttpCounters::*counter, std::uint32_t value) {
  kern::InterlockedAdd(&(Driver().counters.*counter), value);
}

}  // namespace kestrel::pagesift
