/*
 * Holds the driver's single state and hook objects, wraps the core's allocator and keeps the
 * statistics. Each thread adds to one stripe of counters, and reading or resetting goes over all
 * stripes word by word. Allocate and Free work only once the services pointer has been set.
 */
#include "pagesift/driver_state.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "kernel/interlocked.h"
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

namespace {

constexpr std::uint32_t kNonPagedPool = 1;
constexpr std::uint32_t kNoStripe = ~0u;

// Two lines each: neighbouring lines are fetched in pairs.
struct alignas(128) CounterStripe {
  HttpCounters counts;
};

CounterStripe& StripeCounters(std::uint32_t stripe) {
  static CounterStripe stripes[kThreadStripes];
  return stripes[stripe];
}

// The stripe's counters as the words they are.
std::uint32_t* WordsOf(std::uint32_t stripe) {
  return reinterpret_cast<std::uint32_t*>(&StripeCounters(stripe).counts);
}

// Constant-initialised in the static TLS block: a guard, or the general
// model, would cost a resolver call per use in a loaded module.
__attribute__((tls_model("initial-exec"))) constinit thread_local std::uint32_t this_thread_stripe = kNoStripe;

}  // namespace

// A thread takes the next number at its first use and keeps it. The 33rd thread shares stripe 0
// with the first, which is why CountAdd still needs an interlocked operation.
std::uint32_t ThreadStripe() {
  if (this_thread_stripe == kNoStripe) {
    static std::atomic<std::uint32_t> next{0};
    // Relaxed order is enough, as only the number itself matters and no other data is published
    // with it.
    this_thread_stripe = next.fetch_add(1, std::memory_order_relaxed) % kThreadStripes;
  }
  return this_thread_stripe;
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
  // A decrement is an addition that wraps: 1 in one stripe and 0xFFFFFFFF in another sum to 0, so
  // a single stripe's word means little by itself.
  kern::InterlockedAdd(&(StripeCounters(ThreadStripe()).counts.*counter), value);
}

// Not a snapshot of one moment: other threads may count between two reads, so related counters can
// differ slightly.
HttpCounters ReadCounters() {
  std::uint32_t sums[kCounterCount] = {};
  for (std::uint32_t stripe = 0; stripe < kThreadStripes; ++stripe) {
    const std::uint32_t* words = WordsOf(stripe);
    for (std::size_t i = 0; i < kCounterCount; ++i) sums[i] += kern::InterlockedRead(&words[i]);
  }
  HttpCounters counters;
  // Relies on HttpCounters being nothing but kCounterCount 32-bit words, as WordsOf does.
  std::memcpy(&counters, sums, sizeof(counters));
  return counters;
}

void ResetCounters(bool keep_gauges) {
  // Byte offsets divided by the word size give the gauges' indexes, which follow if the struct is
  // reordered.
  constexpr std::size_t kOpenConnections = offsetof(HttpCounters, OpenConnections) / sizeof(std::uint32_t);
  constexpr std::size_t kPacketsHeld = offsetof(HttpCounters, PacketsHeld) / sizeof(std::uint32_t);
  for (std::uint32_t stripe = 0; stripe < kThreadStripes; ++stripe) {
    std::uint32_t* words = WordsOf(stripe);
    for (std::size_t i = 0; i < kCounterCount; ++i)
      if (!keep_gauges || (i != kOpenConnections && i != kPacketsHeld)) kern::InterlockedExchange(&words[i], 0u);
  }
}

}  // namespace kestrel::pagesift
