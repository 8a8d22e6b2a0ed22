// vexdrv's packet path (--packet-filter, root only): the queue rules, one
// NFQUEUE queue and the verdict loop on a thread of its own.
//
// Every queued datagram goes to the IP hook (platform/iphook), whose answer
// may drop it. New outbound TCP connections and UDP flows that the hook
// lets through then wait for the firewall engine's decision about their
// program (see outbound_flows.h for how long). While the path runs, the IP
// hook counts as available.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "vexdrv/packet/firewall_calls.h"
#include "vexdrv/packet/nf_queue.h"
#include "vexdrv/packet/outbound_decisions.h"
#include "vexdrv/packet/outbound_flows.h"

namespace kestrel::vexdrv::packet {

inline constexpr std::uint16_t kDefaultQueue = 8507;

class PacketPath {
 public:
  PacketPath();
  ~PacketPath() { Stop(); }
  PacketPath(const PacketPath&) = delete;
  PacketPath& operator=(const PacketPath&) = delete;

  // kAccessDenied without root's rights, kAlreadyExists when another
  // program reads the queue, the queue rules' failures (queue_rules.h).
  // Nothing stays in place after a failure.
  err::Status Start(std::uint16_t queue = kDefaultQueue);

  // From now on outbound connections go to this firewall (once; the
  // engine is loaded after the path starts, so that the packet filter
  // finds the hook available).
  void UseFirewall(const FirewallCalls& firewall);

  // Takes the rules away, ends the verdict loop and drops what was held.
  // Must come before the firewall's module is unloaded.
  void Stop();

  bool running() const { return thread_.joinable(); }

 private:
  static void OnPacket(const QueuedPacket& packet, void* self);
  void Handle(const QueuedPacket& packet);
  // A verdict given on the verdict thread: batched while nothing is held.
  void Verdict(std::uint32_t id, bool accept);
  bool AdmitOutbound(const QueuedPacket& packet);
  void SettleOutbound(const FlowKey& key, std::uint64_t question, bool permit);
  void Loop();
  void DropAll(const std::vector<std::uint32_t>& ids);

  NfQueue queue_;
  OutboundDecisions decisions_;
  std::mutex lock_;  // flows_ and firewall_
  OutboundFlows flows_;
  FirewallCalls firewall_;
  std::atomic<std::size_t> held_packets_{0};  // flows_.held_packets(), for batching without the lock
  base::UniqueFd wake_;  // an eventfd that ends the loop
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kestrel::vexdrv::packet
