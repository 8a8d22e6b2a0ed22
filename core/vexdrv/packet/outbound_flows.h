// The outbound connections and UDP flows that wait for the firewall's
// decision, and the UDP flows already decided.
//
// The first packet of a flow opens a question (one per flow: the packets
// that follow while it is open, such as retransmitted connection requests,
// are held with it). The answer settles every held packet. A question open
// longer than kHoldLimit is given up: its packets are dropped, since no rule
// permitted them, and its late answer settles nothing. A UDP flow's verdict
// stands while the flow carries packets, and is forgotten after kFlowIdle
// without one; TCP decides each connection request anew, since the
// connection itself is not queued again.
//
// Not locked: the packet path serialises the calls.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kestrel::vexdrv::packet {

using Clock = std::chrono::steady_clock;

// As long as the firewall engine keeps a question open.
inline constexpr std::chrono::seconds kHoldLimit{120};
inline constexpr std::chrono::seconds kFlowIdle{30};
inline constexpr std::size_t kMaxFlows = 4096;
inline constexpr std::size_t kMaxHeldPerFlow = 64;

struct FlowKey {
  std::uint8_t protocol = 0;
  std::uint32_t local_address = 0;  // as the datagram carries them
  std::uint32_t remote_address = 0;
  std::uint16_t local_port = 0;  // host order
  std::uint16_t remote_port = 0;
  auto operator<=>(const FlowKey&) const = default;
};

class OutboundFlows {
 public:
  enum class Step {
    kAsk,     // a new question: the caller asks the firewall with `question`
    kHeld,    // held with the open question of its flow
    kAccept,  // a remembered verdict
    kDrop,    // a remembered verdict, or no room to hold the packet
  };
  struct Admission {
    Step step;
    std::uint64_t question = 0;  // with kAsk
  };

  Admission Admit(const FlowKey& key, std::uint32_t packet_id, Clock::time_point now);

  // The firewall's answer to `question`: the packets to settle with it
  // (none when the question was given up or settled already).
  std::vector<std::uint32_t> Settle(const FlowKey& key, std::uint64_t question, bool permit, Clock::time_point now);

  // Gives up questions open past kHoldLimit (their packets are returned, to
  // be dropped) and forgets idle UDP verdicts.
  std::vector<std::uint32_t> Expire(Clock::time_point now);

  // Every held packet, at stop.
  std::vector<std::uint32_t> TakeAllHeld();

  std::size_t open_questions() const;
  std::size_t held_packets() const { return held_packets_; }
  std::size_t size() const { return flows_.size(); }

 private:
  struct Flow {
    std::uint64_t question = 0;  // 0: decided
    bool permit = false;
    Clock::time_point since;      // asked at, or last packet of a decided flow
    std::vector<std::uint32_t> held;
  };

  // Makes room for one more flow; false when every flow has a question open.
  bool MakeRoom();

  std::map<FlowKey, Flow> flows_;
  std::uint64_t next_question_ = 1;
  std::size_t held_packets_ = 0;
};

}  // namespace kestrel::vexdrv::packet
