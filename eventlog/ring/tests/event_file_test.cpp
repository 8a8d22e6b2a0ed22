/*
 * Pins down the event file layout and its checks: a 12-byte prefix with magic, version and next
 * sequence number, then the ring header, then ring data from offset 40. Each test starts from a
 * zeroed or filled buffer, mostly run through InitEventFile, and then compares raw bytes or
 * changes fields at fixed offsets. A change to the layout therefore has to be matched by the
 * offsets written here.
 */
#include "ring/event_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ring/event_record.h"
#include "ring_fixture.h"

namespace kestrel::eventlog {
namespace {

using test::Bytes;
using test::Octets;

constexpr std::size_t kFileSize = 32768;

TEST(EventFileGolden, NewHeaderBytes) {
  // The 0xEE fill exposes any header byte that initialisation leaves unwritten, the reserved ones
  // included.
  Bytes file(kFileSize, std::byte{0xEE});
  ASSERT_EQ(InitEventFile(file), err::kSuccess);
  const Bytes expected = Octets({0x18, 0x28, 0x18, 0x27,   // magic
                                 0x00, 0x00, 0x02, 0x00,   // version
                                 0x00, 0x00, 0x00, 0x00,   // next sequence number
                                 0x01, 0x00, 0x00, 0x00,   // flags
                                 0xD8, 0x7F, 0x00, 0x00,   // C = 32728
                                 0xD4, 0x7F, 0x00, 0x00,   // limit = 32724
                                 0x00, 0x00, 0x00, 0x00,   // head
                                 0x00, 0x00, 0x00, 0x00,   // tail
                                 0, 0, 0, 0, 0, 0, 0, 0});  // reserved
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 40), expected);
  EXPECT_TRUE(EventFileHeaderValid(file));
}

TEST(EventFileGolden, RingSitsAtTwelve) {
  Bytes file(kFileSize);
  ASSERT_EQ(InitEventFile(file), err::kSuccess);
  const auto ring = EventFileRing(std::span(file));
  ASSERT_EQ(ring.data(), file.data() + 12);
  const Bytes record = test::MakeRecord(1, 30);
  ASSERT_EQ(RingAppend(ring, record), err::kSuccess);
  // The tail field lies 16 bytes into the ring header, so at 12 + 16 = 28 in the file.
  EXPECT_EQ(Bytes(file.begin() + 28, file.begin() + 32), Octets({30, 0, 0, 0})) << "tail at 28";
  EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 70), record) << "data at 40";
  EXPECT_TRUE(EventFileHeaderValid(file));
}

TEST(EventFileHeaderCheck, EveryRuleRejects) {
  auto put = [](std::size_t offset, std::uint32_t value) {
    return [=](Bytes& file) { std::memcpy(file.data() + offset, &value, 4); };
  };
  // Most rows break one rule while keeping the others satisfied. The odd row uses C = 32727 and
  // limit 32723 and drops one byte, so the size still equals C + 40. In the wrapping row C = 2, 2
  // - 4 wraps to 0xFFFFFFFE and the file has 42 bytes, which leaves only the minimum capacity to
  // reject it.
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool valid;
  } cases[] = {
      {"sound", [](Bytes&) {}, true},
      {"records in use", [&](Bytes& f) { put(24, 100)(f); put(28, 32000)(f); }, true},
      {"magic", put(0, 0x27182819), false},
      {"version", put(4, 0x00010000), false},
      {"file longer than C + 40", [](Bytes& f) { f.push_back(std::byte{0}); f.push_back(std::byte{0}); }, false},
      {"file shorter than C + 40", [](Bytes& f) { f.erase(f.end() - 4, f.end()); }, false},
      {"limit not C - 4", put(20, 32720), false},
      {"head = C", put(24, 32728), false},
      {"tail beyond C", put(28, 40000), false},
      {"head odd", put(24, 101), false},
      {"tail odd", put(28, 7), false},
      {"C and limit odd", [&](Bytes& f) { put(16, 32727)(f); put(20, 32723)(f); f.pop_back(); }, false},
      {"limit wraps below 4", [&](Bytes& f) { put(16, 2)(f); put(20, 0xFFFFFFFE)(f); f.erase(f.begin() + 42, f.end()); }, false},
      {"header cut short", [](Bytes& f) { f.erase(f.begin() + 39, f.end()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(kFileSize);
    ASSERT_EQ(InitEventFile(file), err::kSuccess);
    c.damage(file);
    EXPECT_EQ(EventFileHeaderValid(file), c.valid);
  }
}

TEST(EventFileInit, RefusesSizesWithoutAnEvenRing) {
  // Sizes 0 and 39 cannot hold the header, 40 and 42 leave capacities 0 and 2, and 45 and 32769
  // leave odd ones.
  for (std::size_t size : {0u, 39u, 40u, 42u, 45u, 32769u}) {
    Bytes file(size);
    EXPECT_EQ(InitEventFile(file), err::kInvalidParameter) << size;
  }
  // 44 bytes leave C = 4 and a limit of 0: a valid ring that has no room for a record.
  Bytes smallest(44);
  EXPECT_EQ(InitEventFile(smallest), err::kSuccess);
  EXPECT_TRUE(EventFileHeaderValid(smallest));
}

TEST(EventFileSequence, StartsAtOneAndSkipsZeroOnWrap) {
  Bytes file(kFileSize);
  ASSERT_EQ(InitEventFile(file), err::kSuccess);
  auto next_field = [&] {
    std::uint32_t v;
    std::memcpy(&v, file.data() + 8, 4);
    return v;
  };
  // A new file stores 0 in this field, yet the first number handed out is 1.
  EXPECT_EQ(TakeSequenceNumber(file), 1u);
  EXPECT_EQ(TakeSequenceNumber(file), 2u);
  EXPECT_EQ(next_field(), 3u);

  // Clearing the ring keeps the numbering.
  RingClear(EventFileRing(std::span(file)));
  // The counter sits at offset 8, before the ring region that starts at 12, so clearing the ring
  // cannot reach it.
  EXPECT_EQ(TakeSequenceNumber(file), 3u);

  const std::uint32_t near_end = 0xFFFFFFFE;
  std::memcpy(file.data() + 8, &near_end, 4);
  EXPECT_EQ(TakeSequenceNumber(file), 0xFFFFFFFEu);
  EXPECT_EQ(TakeSequenceNumber(file), 0xFFFFFFFFu);
  // After 0xFFFFFFFF comes 1, because 0 stands for no number, as the short file below shows.
  EXPECT_EQ(TakeSequenceNumber(file), 1u);
  EXPECT_EQ(TakeSequenceNumber(file), 2u);

  Bytes short_file(39);
  EXPECT_EQ(TakeSequenceNumber(short_file), 0u);
}

}  // namespace
}  // namespace kestrel::eventlog
