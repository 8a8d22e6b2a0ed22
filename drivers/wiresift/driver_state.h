// The driver-wide state of the packet filter: what the core handed over, the
// firewall engine's exports, the classifier's switches, the byte counters,
// the setup thread with its stop flag and event, and the interception.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "coredriver/core_service_table.h"
#include "coredriver/kernel_exports.h"
#include "kernel/kernel_event.h"
#include "kernel/lookaside_list.h"
#include "kernel/system_thread.h"
#include "wiresift/binding_list.h"
#include "wiresift/classify.h"
#include "wiresift/gate_link.h"

namespace kestrel::wiresift {

// Interception states, changed only by compare-exchange.
inline constexpr std::uint32_t kInterceptIdle = 0;
inline constexpr std::uint32_t kInterceptAttaching = 0x888;
inline constexpr std::uint32_t kInterceptActive = 0x999;
inline constexpr std::uint32_t kInterceptDetaching = 0x100;

struct DriverState {
  const coredriver::KernelExports* exports = nullptr;
  const coredriver::CoreServiceTable* services = nullptr;
  coredriver::FilterRegistration registration = nullptr;
  coredriver::ModuleHandle gate_module = nullptr;
  GateLink gate;

  ClassifierContext classifier;
  std::atomic<std::uint32_t> bytes_sent{0};
  std::atomic<std::uint32_t> bytes_received{0};

  std::atomic<std::uint32_t> interception{kInterceptIdle};
  std::atomic<bool> hook_in_use{false};
  std::atomic<bool> stop{false};
  kern::KernelEvent stop_event{kern::EventType::kNotification};
  kern::SystemThread setup_thread;
  // The wait between attach attempts (60 seconds; tests shorten it).
  kern::Timeout retry_wait{60'000};

  BindingList bindings;
  ndis::ProtocolBlock* own_protocol = nullptr;  // "WIRESIFT", registered once
  InterceptedProtocol protocols[kProtocolSlots];
  // The adapter side's send entry points as first found, for a send that
  // finds no record while it is being detached.
  std::atomic<ndis::SendHandler> first_send{nullptr};
  std::atomic<ndis::SendPacketsHandler> first_send_packets{nullptr};
  // Set once the binding-level send entry point has classified an IP
  // packet: from then on the lower level's send-packets leaves packets alone.
  std::atomic<bool> binding_send_classified{false};
  std::optional<kern::LookasideList> binding_records;
};

DriverState& Driver();

// True when a packet is to be classified: the engine is up, the core is
// active and the firewall is on.
bool ClassifyingNow();

// Adds a packet's length to a byte counter (wrapping at 2^32).
void CountBytes(std::atomic<std::uint32_t>& counter, std::uint32_t length);

}  // namespace kestrel::wiresift
