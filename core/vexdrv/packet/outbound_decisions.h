// Asks the firewall about new outbound connections and UDP flows, on a
// thread of its own: finding the program of a socket reads /proc, which
// the verdict thread must not wait for.
//
// An answer reaches the settle function once per question: at once when
// the firewall decides on the call, later (from the firewall's thread) when
// it put a question to the user. Answers that come after Stop are dropped.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "firewall/connection_record.h"
#include "vexdrv/packet/firewall_calls.h"
#include "vexdrv/packet/outbound_flows.h"

namespace kestrel::vexdrv::packet {

// The question's record: the program's path (empty when unknown or longer
// than the record holds: a cut path could name another program), protocol,
// direction 1, the addresses as the datagram carries them, host-order ports.
fwfilter::ConnectionRecord MakeOutboundRecord(const FlowKey& key, const std::string& program);

class OutboundDecisions {
 public:
  using Settle = std::function<void(const FlowKey& key, std::uint64_t question, bool permit)>;

  explicit OutboundDecisions(Settle settle);
  ~OutboundDecisions() { Stop(); }
  OutboundDecisions(const OutboundDecisions&) = delete;
  OutboundDecisions& operator=(const OutboundDecisions&) = delete;

  void Start(const FirewallCalls& firewall);
  void Stop();

  void Ask(const FlowKey& key, std::uint64_t question);

 private:
  struct Question {
    FlowKey key;
    std::uint64_t question;
  };
  // Shared with the tickets of held questions, which may outlive us.
  struct Link {
    std::mutex lock;
    Settle settle;  // empty once stopped
  };
  struct Ticket {
    std::shared_ptr<Link> link;
    Question question;
  };
  static void Answered(void* ticket, std::uint32_t verdict);

  void Run();
  void Decide(const Question& question);

  Settle settle_;
  std::shared_ptr<Link> link_;  // a fresh one per start
  FirewallCalls firewall_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Question> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrel::vexdrv::packet
