/*
 * Holds the driver's one shared state and the test that decides whether packets are classified at
 * all.
 */
#include "wiresift/driver_state.h"

namespace kestrel::wiresift {

DriverState& Driver() {
  static DriverState state;
  return state;
}

bool ClassifyingNow() {
  DriverState& d = Driver();
  // The engine's entries may be null, so both are tested before is_up is called.
  if (!d.gate.is_up || !d.gate.firewall_enabled || !d.gate.is_up()) return false;
  const auto core_active = d.exports->Get<coredriver::kOrdinalCoreActive>();
  return core_active && core_active() && d.gate.firewall_enabled();
}

void CountBytes(std::atomic<std::uint32_t>& counter, std::uint32_t length) {
  counter.fetch_add(length, std::memory_order_relaxed);
}

}  // namespace kestrel::wiresift
