// The driver-wide state of the HTTP filter: what the core handed over, the
// statistics, the connection list and the connection-choice lists.
//
// Lock order, where two are taken together: the assistant lock before the
// queue lock, the pattern lock before the list lock.
#pragma once
#include <cstdint>

#include "coredriver/core_handles.h"
#include "coredriver/core_service_table.h"
#include "coredriver/kernel_exports.h"
#include "kernel/spin_lock.h"
#include "pagesift/http_counters.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// One entry of the application list: a program's file name, zero-padded.
struct AppName {
  char name[32];
};

struct DriverState {
  const coredriver::KernelExports* exports = nullptr;
  const coredriver::CoreServiceTable* services = nullptr;
  coredriver::RegistrationCookie cookie = nullptr;
  coredriver::FilterRegistration registration = nullptr;

  // Every thread takes the queue lock for every block: on lines of its
  // own, so that the words above, read for every allocation and event,
  // stay in each reader's cache. (Neighbouring lines are fetched in pairs.)
  alignas(128) kern::SpinLock queue_lock;  // HttpScb queues and the packet counters
  alignas(128) kern::SpinLock pattern_lock;  // the pattern table's swap (readers count themselves without it)
  kern::SpinLock assistant_lock;  // the assistant queue
  kern::SpinLock list_lock;       // the global HttpScb list
  kern::SpinLock port_lock;       // the port list pointer

  HttpScb* list_head = nullptr;
  HttpScb* list_tail = nullptr;
  std::uint32_t* ports = nullptr;  // ended by 0; null: no port list
  AppName* apps = nullptr;         // ended by an empty name; null: none (the pool failed)
};

DriverState& Driver();

// Memory from the core's allocator (so that tests can make it fail).
void* Allocate(std::size_t size);
void Free(void* block);

// Where this thread counts itself (readers, statistics): threads take the
// stripes in turn, so that threads running at once write different lines.
inline constexpr std::uint32_t kThreadStripes = 32;
std::uint32_t ThreadStripe();

// The statistics are kept in stripes: each thread adds to its own, with an
// interlocked operation, and a counter is the sum of its stripes. (The
// sums wrap as the words do, so a gauge raised on one thread and lowered on
// another comes out right.)
void CountAdd(std::uint32_t HttpCounters::*counter, std::uint32_t value);

// The counters as they stand, each read whole from every stripe.
HttpCounters ReadCounters();

// Zeroes every counter; with keep_gauges, counters 8 and 9 stay.
void ResetCounters(bool keep_gauges);

}  // namespace kestrel::pagesift
