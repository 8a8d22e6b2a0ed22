/*
 * Drives OutboundFlows through the life of a flow: Admit offers a packet id and says whether to
 * ask, hold, accept or drop; Settle answers a question and returns the ids to release; Expire
 * gives up what is too old. Each of these calls takes the time as an argument, so the tests step
 * past limits without waiting. The question number from Admit ties an answer to the packets it is
 * meant for.
 */
#include "vexdrv/packet/outbound_flows.h"

#include <gtest/gtest.h>

#include "vexdrv/packet/ipv4_facts.h"

namespace kestrel::vexdrv::packet {
namespace {

using Step = OutboundFlows::Step;
using std::chrono::seconds;

const Clock::time_point t0{};

FlowKey Flow(std::uint8_t protocol, std::uint16_t local_port) {
  return FlowKey{protocol, 0x0100000A, 0x0200000A, local_port, 53};
}

TEST(OutboundFlows, OneQuestionPerFlowSettlesEveryPacketHeldWithIt) {
  for (std::uint8_t protocol : {kProtocolTcp, kProtocolUdp}) {
    for (bool permit : {true, false}) {
      OutboundFlows flows;
      const FlowKey key = Flow(protocol, 40000);
      const auto first = flows.Admit(key, 1, t0);
      ASSERT_EQ(first.step, Step::kAsk);
      EXPECT_EQ(flows.Admit(key, 2, t0 + seconds(1)).step, Step::kHeld) << "a retransmission joins the question";
      const auto other = flows.Admit(Flow(protocol, 40001), 3, t0);
      ASSERT_EQ(other.step, Step::kAsk) << "another flow has its own question";
      EXPECT_NE(other.question, first.question);
      EXPECT_EQ(flows.open_questions(), 2u);
      EXPECT_EQ(flows.held_packets(), 3u);

      // The key matches but the number belongs to port 40001, so nothing is released; the next
      // line still gets both packets.
      EXPECT_TRUE(flows.Settle(key, other.question, permit, t0).empty()) << "another question's answer";
      EXPECT_EQ(flows.Settle(key, first.question, permit, t0 + seconds(2)), (std::vector<std::uint32_t>{1, 2}));
      EXPECT_TRUE(flows.Settle(key, first.question, permit, t0).empty()) << "settled once only";
      EXPECT_EQ(flows.open_questions(), 1u);
      EXPECT_EQ(flows.held_packets(), 1u);

      // UDP remembers the flow's verdict; TCP asks for each connection request.
      const Step next = flows.Admit(key, 4, t0 + seconds(3)).step;
      if (protocol == kProtocolUdp)
        EXPECT_EQ(next, permit ? Step::kAccept : Step::kDrop);
      else
        EXPECT_EQ(next, Step::kAsk);
    }
  }
}

TEST(OutboundFlows, QuestionsOpenTooLongAreGivenUpAndTheirLateAnswerSettlesNothing) {
  OutboundFlows flows;
  const FlowKey key = Flow(kProtocolTcp, 40000);
  const auto asked = flows.Admit(key, 7, t0);
  flows.Admit(key, 8, t0 + seconds(3));
  EXPECT_TRUE(flows.Expire(t0 + kHoldLimit - seconds(1)).empty());
  // The limit is inclusive and counts from the packet that opened the question: 8 came three
  // seconds after 7 and is given up with it.
  EXPECT_EQ(flows.Expire(t0 + kHoldLimit), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(flows.open_questions(), 0u);
  EXPECT_EQ(flows.held_packets(), 0u);
  const auto again = flows.Admit(key, 9, t0 + kHoldLimit);
  ASSERT_EQ(again.step, Step::kAsk) << "the next connection request asks again";
  // The flow is open again under the same key, so only the question number keeps the old answer
  // from releasing packet 9.
  EXPECT_TRUE(flows.Settle(key, asked.question, true, t0 + kHoldLimit).empty()) << "a late answer";
  EXPECT_EQ(flows.Settle(key, again.question, true, t0 + kHoldLimit), (std::vector<std::uint32_t>{9}));
}

TEST(OutboundFlows, AUdpVerdictStandsWhileTheFlowCarriesPackets) {
  OutboundFlows flows;
  const FlowKey key = Flow(kProtocolUdp, 40000);
  flows.Settle(key, flows.Admit(key, 1, t0).question, true, t0);
  // Packets keep it alive beyond kFlowIdle counted from the decision.
  for (int i = 1; i <= 3; ++i) {
    // Each gap is one second short of the idle limit, and Expire runs before Admit, so it judges
    // the age since the previous packet.
    const Clock::time_point now = t0 + i * (kFlowIdle - seconds(1));
    EXPECT_TRUE(flows.Expire(now).empty());
    EXPECT_EQ(flows.Admit(key, 10 + i, now).step, Step::kAccept) << i;
  }
  const Clock::time_point last = t0 + 3 * (kFlowIdle - seconds(1));
  // Exactly kFlowIdle after the last packet is already too long.
  flows.Expire(last + kFlowIdle);
  EXPECT_EQ(flows.size(), 0u);
  EXPECT_EQ(flows.Admit(key, 20, last + kFlowIdle).step, Step::kAsk) << "an idle flow is asked about again";
}

TEST(OutboundFlows, HoldingIsBounded) {
  OutboundFlows flows;
  const FlowKey key = Flow(kProtocolUdp, 1);
  flows.Admit(key, 0, t0);
  // Packet 0 opened the question and counts as held, so ids 1 to kMaxHeldPerFlow - 1 fill the flow
  // and the next one is dropped.
  for (std::uint32_t id = 1; id < kMaxHeldPerFlow; ++id) ASSERT_EQ(flows.Admit(key, id, t0).step, Step::kHeld);
  EXPECT_EQ(flows.Admit(key, 999, t0).step, Step::kDrop) << "a full flow drops what comes";

  // The table fills with open questions: new flows are dropped, while a
  // decided flow gives its place up.
  OutboundFlows full;
  const FlowKey decided = Flow(kProtocolUdp, 0);
  // Once settled, this UDP flow holds no packet but still takes up a place in the table.
  full.Settle(decided, full.Admit(decided, 0, t0).question, true, t0);
  // Port 0 is the decided flow, so this adds kMaxFlows - 1 open questions.
  for (std::uint16_t port = 1; full.size() < kMaxFlows; ++port) full.Admit(Flow(kProtocolUdp, port), port, t0);
  // Port 1 is in use for UDP, but the protocol is part of the key, so this is a new flow. It takes
  // the decided flow's place, leaving nothing but open questions for the next one to displace.
  EXPECT_EQ(full.Admit(Flow(kProtocolTcp, 1), 1, t0).step, Step::kAsk) << "the decided flow made room";
  EXPECT_EQ(full.Admit(Flow(kProtocolTcp, 2), 2, t0).step, Step::kDrop);
  EXPECT_EQ(full.TakeAllHeld().size(), kMaxFlows) << "one held packet per open question";
  EXPECT_EQ(full.size(), 0u);
  EXPECT_EQ(full.held_packets(), 0u);
}

}  // namespace
}  // namespace kestrel::vexdrv::packet
