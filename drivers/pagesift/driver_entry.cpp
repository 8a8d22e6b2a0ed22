/*
 * Registers the module with the core in two stages. DriverEntry keeps the export table and
 * registers Initialise, which stores the services, loads the configuration and only then registers
 * the filter.
 */
#include "pagesift/driver_entry.h"

#include "coredriver/filter_results.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_slots.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

using namespace coredriver;

constexpr int kScopeMachine = 2;

// A module may stay mapped between loads: each load starts afresh.
void StartDriver() {
  DriverState& d = Driver();
  ResetCounters(false);
  // Only the pointers are dropped; nothing that was on the list is freed.
  d.list_head = d.list_tail = nullptr;
  StartConfig();
}

std::uint32_t Initialise(RegistrationCookie cookie, const CoreServiceTable* services) {
  DriverState& d = Driver();
  // A stored 0 turns the filter off before anything is loaded or registered; a missing value
  // counts as 1.
  if (d.exports->Get<kOrdinalReadNumber>()(kScopeMachine, "Filters", kFilterName, 1) == 0) return 0;
  d.cookie = cookie;
  // Must come before StartDriver, whose configuration reads and allocations go through these
  // services.
  d.services = services;
  StartDriver();
  d.registration = services->register_filter(cookie, kHttpDeviceType, 2, 1, 2, 0, &kFilterDescriptor);
  return 0;
}

}  // namespace

std::uint32_t DriverEntry(const KernelExports* exports) {
  // Set before the registration, because Initialise reads its setting through this pointer.
  Driver().exports = exports;
  exports->Get<kOrdinalRegisterDriver>()(kFilterName, Initialise);
  return kStatusSuccess;
}

}  // namespace kestrel::pagesift
