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

  kern::SpinLock queue_lock;      // HttpScb queues and the packet counters
  kern::SpinLock pattern_lock;    // the pattern table's swap (readers count themselves without it)
  kern::SpinLock assistant_lock;  // the assistant queue
  kern::SpinLock list_lock;       // the global HttpScb list
  kern::SpinLock port_lock;       // the port list pointer

  HttpCounters counters{};
  HttpScb* list_head = nullptr;
  HttpScb* list_tail = nullptr;
  std::uint32_t* ports = nullptr;  // ended by 0; null: no port list
  AppName* apps = nullptr;         // ended by an empty name; null: none (the pool failed)
};

DriverState& Driver();

// Memory from the core's allocator (so that tests can make it fail).
void* Allocate(std::size_t size);
void Free(void* block);

// Adds to a counter with an interlocked operation.
void CountAdd(std::uint32_t HttpCounters::*counter, std::uint32_t value);

}  // namespace kestrel::pagesift
