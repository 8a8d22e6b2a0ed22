// The simulated adapter and IP protocol that packet filter tests stand on.
#include "ndis/sim_adapter.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrel::ndis::sim {
namespace {

Frame Numbered(std::size_t length) {
  Frame f(length);
  std::iota(f.begin(), f.end(), std::uint8_t{1});
  return f;
}

struct ReceiveCase {
  std::size_t frame_length;
  std::uint32_t lookahead;
  bool pending_transfers;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
  *os << c.frame_length << " bytes, look-ahead " << c.lookahead << (c.pending_transfers ? ", pending" : "");
}

class SimReceiveTest : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(SimReceiveTest, ProtocolGetsTheWholeFrameWhateverTheLookahead) {
  const ReceiveCase& c = GetParam();
  SimAdapter adapter("eth-sim", AdapterOptions{}.Pending(c.pending_transfers));
  SimProtocol ip("TCPIP");
  ASSERT_TRUE(ip.registered());
  ASSERT_EQ(ip.Bind("eth-sim"), kStatusSuccess);
  const Frame frame = Numbered(c.frame_length);
  adapter.IndicateReceive(frame, c.lookahead);
  const bool partial = c.lookahead + kMediumHeaderSize < c.frame_length;
  if (partial && c.pending_transfers) {
    EXPECT_TRUE(ip.Received().empty());
    EXPECT_EQ(adapter.CompletePendingTransfers(), 1u);
  }
  ASSERT_EQ(ip.Received().size(), 1u);
  EXPECT_EQ(ip.Received()[0], frame);
}

INSTANTIATE_TEST_SUITE_P(Lookaheads, SimReceiveTest,
                         ::testing::Values(ReceiveCase{60, 1500, false}, ReceiveCase{600, 100, false},
                                           ReceiveCase{600, 100, true}, ReceiveCase{1514, 0, true},
                                           ReceiveCase{10, 0, false}));

TEST(SimAdapterTest, SendsReachTheWireAndPacketSendsComplete) {
  SimAdapter adapter("eth-pk", AdapterOptions{}.WithPackets());
  SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth-pk"), kStatusSuccess);
  EXPECT_EQ(ip.Send(0, Numbered(64)), kStatusSuccess);
  ip.SendPackets(0, {Numbered(70), Numbered(80)});
  const auto sent = adapter.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 64u);
  EXPECT_EQ(sent[2], Numbered(80));
  EXPECT_EQ(ip.SendsCompleted(), 2u);
  adapter.IndicatePacket(Numbered(90));
  ASSERT_EQ(ip.Received().size(), 1u);
  EXPECT_EQ(ip.Received()[0], Numbered(90));
}

TEST(SimAdapterTest, ClosedBindingGetsNothingMore) {
  SimAdapter adapter("eth-close", AdapterOptions{});
  SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth-close"), kStatusSuccess);
  ip.UnbindAll();
  EXPECT_EQ(adapter.Bindings(), 0u);
  EXPECT_TRUE(adapter.IndicateReceive(Numbered(60), 1500).empty());
  EXPECT_TRUE(ip.Received().empty());
}

}  // namespace
}  // namespace kestrel::ndis::sim
