/*
 * Keeps one map entry per flow, either open with held packet ids or decided with a remembered
 * verdict. Admit creates or joins an entry, and Settle, Expire or TakeAllHeld hands its ids back
 * to the caller, who must give the verdicts. `held_packets_` changes along with the held lists, so
 * it equals the sum of their sizes.
 */
#include "vexdrv/packet/outbound_flows.h"

#include <algorithm>

#include "vexdrv/packet/ipv4_facts.h"

namespace kestrel::vexdrv::packet {

OutboundFlows::Admission OutboundFlows::Admit(const FlowKey& key, std::uint32_t packet_id, Clock::time_point now) {
  auto it = flows_.find(key);
  if (it != flows_.end() && it->second.question == 0) {
    // Each packet renews the idle time, so a busy flow keeps its verdict.
    it->second.since = now;
    return {it->second.permit ? Step::kAccept : Step::kDrop};
  }
  if (it != flows_.end()) {
    // The packet that opened the question counts too: with 64 ids held, the 65th packet is
    // dropped.
    if (it->second.held.size() >= kMaxHeldPerFlow) return {Step::kDrop};
    it->second.held.push_back(packet_id);
    ++held_packets_;
    return {Step::kHeld};
  }
  if (!MakeRoom()) return {Step::kDrop};
  Flow& flow = flows_[key];
  // Numbers start at 1 because 0 marks a decided flow.
  flow.question = next_question_++;
  flow.since = now;
  flow.held.push_back(packet_id);
  ++held_packets_;
  return {Step::kAsk, flow.question};
}

std::vector<std::uint32_t> OutboundFlows::Settle(const FlowKey& key, std::uint64_t question, bool permit,
                                                 Clock::time_point now) {
  auto it = flows_.find(key);
  // If question 5 expired and the same flow was asked again as 6, a late answer to 5 finds 6 here
  // and settles nothing.
  if (it == flows_.end() || it->second.question != question) return {};
  // Moved out first, since both branches below destroy the entry's list.
  std::vector<std::uint32_t> held = std::move(it->second.held);
  held_packets_ -= held.size();
  if (key.protocol == kProtocolUdp) {
    it->second = Flow{0, permit, now, {}};
  } else {
    flows_.erase(it);
  }
  return held;
}

std::vector<std::uint32_t> OutboundFlows::Expire(Clock::time_point now) {
  std::vector<std::uint32_t> given_up;
  for (auto it = flows_.begin(); it != flows_.end();) {
    const Flow& flow = it->second;
    const bool open = flow.question != 0;
    if ((open && now - flow.since >= kHoldLimit) || (!open && now - flow.since >= kFlowIdle)) {
      // Must come before the erase, which ends the life of `flow`; a decided flow has no ids to
      // add.
      given_up.insert(given_up.end(), flow.held.begin(), flow.held.end());
      held_packets_ -= flow.held.size();
      it = flows_.erase(it);
    } else {
      ++it;
    }
  }
  return given_up;
}

std::vector<std::uint32_t> OutboundFlows::TakeAllHeld() {
  std::vector<std::uint32_t> held;
  for (auto& [key, flow] : flows_) held.insert(held.end(), flow.held.begin(), flow.held.end());
  flows_.clear();
  held_packets_ = 0;
  return held;
}

std::size_t OutboundFlows::open_questions() const {
  return static_cast<std::size_t>(
      std::count_if(flows_.begin(), flows_.end(), [](const auto& entry) { return entry.second.question != 0; }));
}

bool OutboundFlows::MakeRoom() {
  if (flows_.size() < kMaxFlows) return true;
  // Expired questions are given up by Expire with their packets; here only
  // decided flows make room, the longest idle first.
  auto oldest = flows_.end();
  // A linear scan, run only when the table is full. An evicted UDP flow is asked about again at
  // its next packet.
  for (auto it = flows_.begin(); it != flows_.end(); ++it) {
    if (it->second.question == 0 && (oldest == flows_.end() || it->second.since < oldest->second.since)) oldest = it;
  }
  if (oldest == flows_.end()) return false;
  flows_.erase(oldest);
  return true;
}

}  // namespace kestrel::vexdrv::packet
