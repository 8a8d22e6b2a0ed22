#include "kernel/pool.h"

#include <atomic>
#include <cstdlib>

namespace kestrel::kern {
namespace {

enum Injection : int { kNone, kCountdown, kEvery };

std::atomic<int> g_injection{kNone};
// While kCountdown: allocations still to go before the one that fails.
std::atomic<std::uint64_t> g_countdown{0};

std::atomic<std::int64_t> g_live{0};
std::atomic<std::uint64_t> g_total{0};
std::atomic<std::uint64_t> g_failed{0};

bool InjectedFailure() {
  const int injection = g_injection.load(std::memory_order_acquire);
  if (injection == kNone) [[likely]] return false;
  if (injection == kEvery) return true;
  // Exactly one caller takes the count from 1 to 0; later ones only find the
  // injection gone or a count already spent.
  std::uint64_t left = g_countdown.load();
  while (left > 0 && !g_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return false;
  int expected = kCountdown;
  g_injection.compare_exchange_strong(expected, kNone);
  return true;
}

}  // namespace

void* PoolAllocate(std::size_t size, std::uint32_t /*tag*/) {
  void* block = InjectedFailure() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (!block) {
    g_failed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  g_total.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void PoolFree(void* block) {
  if (!block) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

PoolCounters PoolStats() {
  return {g_live.load(), g_total.load(), g_failed.load()};
}

void FailNthAllocation(std::uint64_t n) {
  g_injection.store(kNone);
  if (n == 0) return;
  g_countdown.store(n);
  g_injection.store(kCountdown, std::memory_order_release);
}

void FailAllAllocations() { g_injection.store(kEvery, std::memory_order_release); }

void ClearAllocationFaults() {
  g_injection.store(kNone);
  g_countdown.store(0);
}

}  // namespace kestrel::kern
