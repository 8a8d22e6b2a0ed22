/*
 * Start opens the queue, installs the rules and runs Loop, which polls the queue and hands each
 * packet through OnPacket to Handle. The IP hook judges first; an outbound packet it forwards may
 * then be held in `flows_` while `decisions_` asks the firewall. The answer returns through
 * SettleOutbound on another thread, so `lock_` guards the flows, and verdicts are sent after it is
 * released. `held_packets_` tells the verdict thread whether batching is possible.
 */
#include "vexdrv/packet/packet_path.h"

#include <poll.h>
#include <sys/eventfd.h>

#include "iphook/ip_hook.h"
#include "vexdrv/packet/ipv4_facts.h"
#include "vexdrv/packet/queue_rules.h"

namespace kestrel::vexdrv::packet {
namespace {

// How often the loop gives up questions held too long.
constexpr int kExpiryTickMs = 1000;

}  // namespace

PacketPath::PacketPath()
    : decisions_([this](const FlowKey& key, std::uint64_t question, bool permit) {
        SettleOutbound(key, question, permit);
      }) {}

err::Status PacketPath::Start(std::uint16_t queue) {
  if (running()) return err::kSuccess;
  wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return err::kGenFailure;
  // The queue listens before any rule sends packets to it.
  err::Status status = queue_.Open(queue, &PacketPath::OnPacket, this);
  if (status != err::kSuccess) return status;
  status = InstallQueueRules(queue);
  if (status != err::kSuccess) {
    queue_.Close();
    return status;
  }
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
  iphook::AnnouncePacketPath(true);
  return err::kSuccess;
}

void PacketPath::UseFirewall(const FirewallCalls& firewall) {
  if (!running() || !firewall.decide) return;
  {
    const std::lock_guard guard(lock_);
    // The first firewall stays until Stop clears it; later calls change nothing.
    if (firewall_.decide) return;
    firewall_ = firewall;
  }
  decisions_.Start(firewall);
}

void PacketPath::Stop() {
  if (!running()) return;
  iphook::AnnouncePacketPath(false);
  // The order matters from here: without rules no new packets are queued, and once the loop is
  // joined no handler can ask another question.
  RemoveQueueRules();
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  thread_.join();
  // Called without `lock_`, because it joins a thread that may be waiting for that lock in
  // SettleOutbound.
  decisions_.Stop();
  std::vector<std::uint32_t> held;
  {
    const std::lock_guard guard(lock_);
    held = flows_.TakeAllHeld();
    held_packets_.store(0, std::memory_order_release);
    firewall_ = {};
  }
  // Must come before the queue closes, as SetVerdict does nothing afterwards.
  DropAll(held);
  queue_.Close();
  wake_.Reset();
}

void PacketPath::OnPacket(const QueuedPacket& packet, void* self) { static_cast<PacketPath*>(self)->Handle(packet); }

void PacketPath::Handle(const QueuedPacket& packet) {
  const iphook::Datagram datagram{packet.bytes, packet.length,
                                  packet.outgoing ? iphook::Direction::kTransmit : iphook::Direction::kReceive,
                                  packet.interface_index};
  const bool forward = iphook::DeliverDatagram(datagram) == iphook::Verdict::kForward;
  // True means the verdict was given or is still owed, so a second one must not follow.
  if (forward && packet.outgoing && AdmitOutbound(packet)) return;
  Verdict(packet.id, forward);
}

void PacketPath::Verdict(std::uint32_t id, bool accept) {
  // A batch covers every earlier id: with packet 9 held, a batch up to 10 would settle 9 as well.
  if (held_packets_.load(std::memory_order_acquire) == 0) {
    queue_.BatchVerdict(id, accept);
    return;
  }
  queue_.FlushBatch();
  queue_.SetVerdict(id, accept);
}

// True when the packet is settled or held here; false lets it pass.
bool PacketPath::AdmitOutbound(const QueuedPacket& packet) {
  const std::optional<Ipv4Facts> facts = ReadIpv4Facts(packet.bytes, packet.length);
  if (!facts || !facts->has_ports) return false;
  // Only TCP connection requests and UDP go on to the firewall; other TCP segments pass on the
  // hook's word alone.
  if (!(facts->protocol == kProtocolTcp && facts->connection_request) && facts->protocol != kProtocolUdp) return false;
  FirewallCalls firewall;
  {
    const std::lock_guard guard(lock_);
    firewall = firewall_;
  }
  // Asked outside the lock: the engine's calls may take its own locks.
  if (!firewall.Deciding()) return false;

  // The packet is outbound, so its source is the local end.
  const FlowKey key{facts->protocol, facts->source, facts->destination, facts->source_port, facts->destination_port};
  OutboundFlows::Admission admission;
  {
    const std::lock_guard guard(lock_);
    admission = flows_.Admit(key, packet.id, Clock::now());
    // Stored under the lock, so that two threads cannot publish their counts in the wrong order.
    held_packets_.store(flows_.held_packets(), std::memory_order_release);
  }
  switch (admission.step) {
    case OutboundFlows::Step::kAsk:
      decisions_.Ask(key, admission.question);
      return true;
    case OutboundFlows::Step::kHeld:
      return true;
    case OutboundFlows::Step::kAccept:
      Verdict(packet.id, true);
      return true;
    case OutboundFlows::Step::kDrop:
      Verdict(packet.id, false);
      return true;
  }
  return false;
}

// Runs on the decision thread or the firewall's own. A question already given up yields no ids,
// and nothing is sent.
void PacketPath::SettleOutbound(const FlowKey& key, std::uint64_t question, bool permit) {
  std::vector<std::uint32_t> held;
  {
    const std::lock_guard guard(lock_);
    held = flows_.Settle(key, question, permit, Clock::now());
    held_packets_.store(flows_.held_packets(), std::memory_order_release);
  }
  for (std::uint32_t id : held) queue_.SetVerdict(id, permit);
}

void PacketPath::DropAll(const std::vector<std::uint32_t>& ids) {
  for (std::uint32_t id : ids) queue_.SetVerdict(id, false);
}

// Packets are handled on this thread, inside ReadWaiting. The wake descriptor only interrupts
// poll; `stopping_` is what ends the loop.
void PacketPath::Loop() {
  pollfd fds[2] = {{queue_.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  Clock::time_point next_expiry = Clock::now() + std::chrono::milliseconds(kExpiryTickMs);
  while (!stopping_) {
    if (poll(fds, 2, kExpiryTickMs) > 0 && (fds[0].revents & POLLIN) && !queue_.ReadWaiting()) {
      // A queue that nobody can read any more must not hold the traffic.
      RemoveQueueRules();
      break;
    }
    const Clock::time_point now = Clock::now();
    // Traffic can wake poll far more often than once a second; this keeps the scan of all flows to
    // one per tick. A question is therefore given up at the first tick after its 120 seconds, not
    // at that exact moment.
    if (now < next_expiry) continue;
    next_expiry = now + std::chrono::milliseconds(kExpiryTickMs);
    std::vector<std::uint32_t> given_up;
    {
      const std::lock_guard guard(lock_);
      given_up = flows_.Expire(now);
      held_packets_.store(flows_.held_packets(), std::memory_order_release);
    }
    DropAll(given_up);
  }
}

}  // namespace kestrel::vexdrv::packet
