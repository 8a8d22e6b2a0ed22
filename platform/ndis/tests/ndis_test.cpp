// Protocols, bindings and descriptor pools of the NDIS-like layer.
#include "ndis/ndis.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/pool.h"
#include "ndis/sim_adapter.h"

namespace kestrel::ndis {
namespace {

TEST(NdisProtocolTest, NamesAreUniqueIgnoringCaseAndListInRegistrationOrder) {
  ProtocolCharacteristics a;
  a.name = "AlphaProto";
  ProtocolCharacteristics b;
  b.name = "BetaProto";
  ProtocolBlock* first = nullptr;
  ProtocolBlock* second = nullptr;
  ProtocolBlock* clash = nullptr;
  ASSERT_EQ(RegisterProtocol(a, &first), kStatusSuccess);
  ASSERT_EQ(RegisterProtocol(b, &second), kStatusSuccess);
  a.name = "ALPHAPROTO";
  EXPECT_EQ(RegisterProtocol(a, &clash), kStatusFailure);
  EXPECT_EQ(clash, nullptr);
  a.name = "";
  EXPECT_EQ(RegisterProtocol(a, &clash), kStatusFailure);

  std::vector<ProtocolBlock*> listed;
  for (ProtocolBlock* p = NextProtocol(nullptr); p; p = NextProtocol(p)) listed.push_back(p);
  EXPECT_EQ(listed, (std::vector<ProtocolBlock*>{first, second}));
  EXPECT_EQ(FindProtocol("betaproto"), second);
  DeregisterProtocol(first);
  EXPECT_EQ(FindProtocol("AlphaProto"), nullptr);
  EXPECT_EQ(NextProtocol(nullptr), second);
  DeregisterProtocol(second);
  EXPECT_EQ(NextProtocol(nullptr), nullptr);
}

struct OpenCase {
  Medium adapter_medium;
  std::vector<Medium> media;
  Status status;
  std::uint32_t chosen;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << "medium " << static_cast<int>(c.adapter_medium) << " of " << c.media.size();
}

class NdisOpenTest : public ::testing::TestWithParam<OpenCase> {};

int g_open_completions = 0;
void CountOpen(void*, Status status) {
  if (status == kStatusSuccess) ++g_open_completions;
}

TEST_P(NdisOpenTest, ChoosesTheFirstMediumTheAdapterHas) {
  const OpenCase& c = GetParam();
  sim::SimAdapter adapter("sim0", sim::AdapterOptions{}.OfMedium(c.adapter_medium));
  ProtocolCharacteristics chars;
  chars.name = "Opener";
  chars.open_complete = CountOpen;
  ProtocolBlock* protocol = nullptr;
  ASSERT_EQ(RegisterProtocol(chars, &protocol), kStatusSuccess);
  g_open_completions = 0;
  OpenBlock* open = nullptr;
  std::uint32_t chosen = 99;
  int context = 0;
  const Status status = OpenAdapter(protocol, "SIM0", c.media.data(), static_cast<std::uint32_t>(c.media.size()),
                                    &chosen, &context, &open);
  EXPECT_EQ(status, c.status);
  if (status == kStatusPending) {
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(g_open_completions, 1);  // completed before OpenAdapter returned
    EXPECT_EQ(open->binding_context, &context);
    EXPECT_EQ(open->medium, c.adapter_medium);
    EXPECT_EQ(adapter.Bindings(), 1u);
    std::uint32_t size = 0;
    EXPECT_EQ(QueryAdapter(open, Query::kMaximumTotalSize, &size), kStatusSuccess);
    EXPECT_EQ(size, 1514u);
    EXPECT_EQ(CloseAdapter(open), kStatusPending);
    EXPECT_EQ(adapter.Bindings(), 0u);
  } else {
    EXPECT_EQ(open, nullptr);
    EXPECT_EQ(g_open_completions, 0);
  }
  DeregisterProtocol(protocol);
}

INSTANTIATE_TEST_SUITE_P(
    Media, NdisOpenTest,
    ::testing::Values(OpenCase{Medium::k802_3, {Medium::kFddi, Medium::k802_5, Medium::k802_3, Medium::kWan},
                               kStatusPending, 2},
                      OpenCase{Medium::kWan, {Medium::kFddi, Medium::k802_5, Medium::k802_3, Medium::kWan},
                               kStatusPending, 3},
                      OpenCase{Medium::kFddi, {Medium::k802_3}, kStatusUnsupportedMedia, 0},
                      OpenCase{Medium::k802_3, {}, kStatusUnsupportedMedia, 0}));

TEST(NdisOpenTest, UnknownAdapterIsNotFound) {
  ProtocolCharacteristics chars;
  chars.name = "Lonely";
  ProtocolBlock* protocol = nullptr;
  ASSERT_EQ(RegisterProtocol(chars, &protocol), kStatusSuccess);
  const Medium media[] = {Medium::k802_3};
  OpenBlock* open = nullptr;
  std::uint32_t chosen = 0;
  EXPECT_EQ(OpenAdapter(protocol, "nowhere", media, 1, &chosen, nullptr, &open), kStatusAdapterNotFound);
  DeregisterProtocol(protocol);
}

TEST(DescriptorPoolTest, HandsOutEachDescriptorOnceAndKeepsBufferStorage) {
  DescriptorPool pool;
  ASSERT_EQ(pool.CreatePackets(2), kStatusSuccess);
  ASSERT_EQ(pool.CreateBuffers(3, 64), kStatusSuccess);
  EXPECT_EQ(pool.CreatePackets(2), kStatusFailure);
  Packet* p1 = pool.TakePacket();
  Packet* p2 = pool.TakePacket();
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(pool.TakePacket(), nullptr);
  std::vector<Buffer*> buffers;
  while (Buffer* b = pool.TakeBuffer()) buffers.push_back(b);
  ASSERT_EQ(buffers.size(), 3u);
  for (Buffer* b : buffers) {
    ASSERT_NE(b->data, nullptr);
    EXPECT_EQ(b->capacity, 64u);
    b->data[63] = 0x5A;  // the whole capacity is usable
  }
  std::uint8_t* data = buffers[1]->data;
  buffers[1]->mark = 7;
  buffers[1]->length = 10;
  pool.GiveBack(buffers[1]);
  Buffer* again = pool.TakeBuffer();
  EXPECT_EQ(again, buffers[1]);
  EXPECT_EQ(again->data, data);
  EXPECT_EQ(again->mark, 0u);
  EXPECT_EQ(again->length, 0u);
  p1->mark = 9;
  pool.GiveBack(p1);
  EXPECT_EQ(pool.TakePacket()->mark, 0u);
}

TEST(DescriptorPoolTest, PoolFailureIsResources) {
  DescriptorPool pool;
  kern::FailAllAllocations();
  EXPECT_EQ(pool.CreatePackets(16), kStatusResources);
  EXPECT_EQ(pool.CreateBuffers(32, 1642), kStatusResources);
  kern::ClearAllocationFaults();
  EXPECT_EQ(pool.TakePacket(), nullptr);
  EXPECT_EQ(pool.TakeBuffer(), nullptr);
  EXPECT_EQ(pool.CreatePackets(16), kStatusSuccess);
}

}  // namespace
}  // namespace kestrel::ndis
