/*
 * Attaches the packet filter on a thread of its own and takes it down again. StopDriver raises the
 * stop flag and event that SetupRoutine checks between steps, then waits for the thread before
 * Detach, so no attach attempt can run behind the detach.
 */
#include "wiresift/setup_thread.h"

#include "wiresift/driver_state.h"
#include "wiresift/interception.h"
#include "wiresift/ip_hook_path.h"

namespace kestrel::wiresift {

namespace {

bool Stopping() { return Driver().stop.load(); }

void WaitBeforeRetry() { Driver().stop_event.Wait(Driver().retry_wait); }

void SetupRoutine(void*) {
  DriverState& d = Driver();
  if (HookAllowed() && !AddHook()) WaitBeforeRetry();
  if (Stopping()) return;
  if (Attach() != kStatusNoProtocol) return;
  if (const auto before_retries = d.exports->Get<coredriver::kOrdinalBeforeAttachRetries>()) before_retries();
  // With kAttachRetries at 12, Attach runs at most 13 times, counting the call above.
  for (int attempt = 0; attempt < kAttachRetries; ++attempt) {
    if (Stopping()) return;
    if (Attach() != kStatusNoProtocol) return;
    WaitBeforeRetry();
  }
}

}  // namespace

bool StartSetupThread() { return Driver().setup_thread.Start(SetupRoutine, nullptr); }

void StopDriver() {
  DriverState& d = Driver();
  // The exchange lets one caller through; a second returns at once, without waiting for the
  // teardown.
  if (d.stop.exchange(true)) return;
  d.stop_event.Set();
  d.setup_thread.Wait();
  Detach();
  if (d.gate.unset_sh_sys) d.gate.unset_sh_sys();
  if (d.gate_module) {
    if (const auto release = d.exports->Get<coredriver::kOrdinalReleaseModule>()) release(d.gate_module);
  }
  d.gate_module = nullptr;
  d.gate = {};
  d.classifier.get_tcp_filter = d.classifier.get_udp_filter = d.classifier.get_icmp_filter = nullptr;
}

}  // namespace kestrel::wiresift
