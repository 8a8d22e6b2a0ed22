/*
 * Keeps one hook for the whole process and calls it for the datagrams that pass through
 * DeliverDatagram. Registering fills an empty slot and unregistering empties it, both under the
 * exclusive lock. The count of running packet paths stands apart: it answers IpHookAvailable but
 * gates neither registration nor delivery.
 */
#include "iphook/ip_hook.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace kestrel::iphook {
namespace {

// Deliveries hold the lock shared, so that unregistering (exclusive) waits
// for every call in flight.
struct Registration {
  std::shared_mutex lock;
  HookFunction hook = nullptr;
  void* context = nullptr;
};

Registration& TheRegistration() {
  static Registration registration;
  return registration;
}

std::atomic<int> packet_paths{0};

}  // namespace

err::Status RegisterIpHook(HookFunction hook, void* context) {
  if (!hook) return err::kInvalidParameter;
  Registration& r = TheRegistration();
  std::unique_lock guard(r.lock);
  if (r.hook) return err::kAlreadyExists;
  r.hook = hook;
  r.context = context;
  return err::kSuccess;
}

err::Status UnregisterIpHook(HookFunction hook) {
  Registration& r = TheRegistration();
  std::unique_lock guard(r.lock);
  // Null is refused first, since it would otherwise match an empty slot and report success.
  if (!hook || r.hook != hook) return err::kFileNotFound;
  r.hook = nullptr;
  r.context = nullptr;
  return err::kSuccess;
}

bool IpHookAvailable() { return packet_paths.load(std::memory_order_acquire) > 0; }

void AnnouncePacketPath(bool running) {
  if (running) {
    packet_paths.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  int current = packet_paths.load(std::memory_order_acquire);
  // A failed exchange reloads current, so the loop ends after one decrement or at 0.
  while (current > 0 && !packet_paths.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
  }
}

Verdict DeliverDatagram(const Datagram& datagram) {
  Registration& r = TheRegistration();
  std::shared_lock guard(r.lock);
  return r.hook ? r.hook(datagram, r.context) : Verdict::kForward;
}

}  // namespace kestrel::iphook
