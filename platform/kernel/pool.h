// Stands in for the kernel's non-paged pool: tagged allocation and free, one
// pool per process (vexdrv and every module it loads share it), usable from
// any thread and at dispatch level.
//
// Tests make allocations fail on purpose, so that every "allocation failed"
// path of a module can be reached: the Nth allocation from now fails once, or
// every allocation fails until the injection is cleared. The check costs one
// atomic load while nothing is injected. The counters show leaks (live blocks)
// and whether an injected failure was reached (failed allocations).
//
// vexdrv hands PoolAllocate and PoolFree to the modules as the allocate and
// free services of its service table.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::kern {

// A block of at least size bytes, aligned for any type, or null when the pool
// fails (or a failure is injected). The tag names the owner, four characters
// packed into a word; it does not change how the block is made.
void* PoolAllocate(std::size_t size, std::uint32_t tag);

// Gives a block back; null is ignored.
void PoolFree(void* block);

using PoolAllocateFn = void* (*)(std::size_t size, std::uint32_t tag);
using PoolFreeFn = void (*)(void* block);

struct PoolCounters {
  std::int64_t live_blocks;          // allocated and not yet freed
  std::uint64_t total_allocations;   // allocations that succeeded
  std::uint64_t failed_allocations;  // allocations that returned null
};

// A snapshot; each counter is exact, together they are read one after another.
PoolCounters PoolStats();

// The nth allocation from now fails (1 = the next one), and only that one;
// n = 0 injects nothing. Replaces any injection in force.
void FailNthAllocation(std::uint64_t n);

// Every allocation from now on fails, until ClearAllocationFaults.
void FailAllAllocations();

// Back to normal: nothing is injected.
void ClearAllocationFaults();

}  // namespace kestrel::kern
