/*
 * Builds argument data for test records and runs the reader against one real log in a temporary
 * root. SetUp creates the configuration, opens the log's file and publishes the reader state;
 * AppendLive then numbers, builds and appends records, and Open hands out handles that TearDown
 * closes. Tear-down needs its order: state published, handles closed, state withdrawn, slots
 * closed.
 */
#include "reader_fixture.h"

#include <cstring>

#include "config/config_reload.h"
#include "config/default_log_tree.h"
#include "driverchannel/driver_channel.h"
#include "read/reader_state.h"
#include "registry/registry.h"
#include "ring/event_file.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "settings/settings.h"

namespace kestrel::eventlog::test {
namespace {

template <typename T>
Bytes Le(T v) {
  // Copies the value's bytes as they lie in memory: on a little-endian machine 80 as 16 bits
  // becomes 50 00 in hex.
  Bytes out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

}  // namespace

// The type byte comes first, then the parts with nothing between them: type 13 with U16(80) gives
// 0D 50 00. Without a payload the type byte stands alone.
Bytes Arg(std::uint8_t type, std::initializer_list<Bytes> payload) {
  Bytes out{std::byte{type}};
  for (const Bytes& part : payload) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes U16(std::uint16_t v) { return Le(v); }
Bytes U32(std::uint32_t v) { return Le(v); }
Bytes U64(std::uint64_t v) { return Le(v); }
Bytes Raw(std::initializer_list<unsigned> octets) {
  Bytes out;
  for (unsigned o : octets) out.push_back(static_cast<std::byte>(o));
  return out;
}
Bytes Text(const std::string& text) {
  // The extra byte stays zero from the vector's initialisation and ends the text.
  Bytes out(text.size() + 1);
  std::memcpy(out.data(), text.data(), text.size());
  return out;
}
Bytes Args(std::initializer_list<Bytes> values) {
  Bytes out;
  for (const Bytes& v : values) out.insert(out.end(), v.begin(), v.end());
  // The zero type marks the end, so even an empty list gives one byte.
  out.push_back(std::byte{0});
  return out;
}

void ReaderTest::SetUp() {
  driver::DriverClose();
  ASSERT_TRUE(settings::SettingsWriteString(settings::ScopeMachine, "Installation Info", "Path",
                                            root_.path().string().c_str()));
  // Each step uses what the one before made: the tree is created, then read into the control block
  // and the slots.
  ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);
  ASSERT_EQ(ReloadLogConfiguration(block_), err::kSuccess);
  ASSERT_EQ(ReadLogSlots(slots_), err::kSuccess);
  ASSERT_EQ(CreateEventMutexes(&mutexes_), err::kSuccess);
  // The smallest file, so that a few dozen records wrap its ring.
  block_.logs[kLog].file_size = kMinFileSize;
  // The size set above must come after the reload, which fills block_, and before this call, which
  // uses it. No other log is opened here.
  ASSERT_EQ(OpenLogSlot(Slot(), block_.logs[kLog], mutexes_.file), err::kSuccess);
  ASSERT_TRUE(Slot().mapped());
  Publish();
}

void ReaderTest::Publish() {
  // Without a drain hook the reader sees only records that the tests append themselves.
  const ReaderState state{.slots = &slots_, .file_mutex = &mutexes_.file, .drain_queue = nullptr};
  SetReaderState(&state);
}

void ReaderTest::TearDown() {
  // A case may have withdrawn the state; handles close only while it is there.
  Publish();
  for (EventFileHandle* h : handles_) EventFileClose(h);
  SetReaderState(nullptr);
  for (LogSlot& slot : slots_) CloseLogSlot(slot, nullptr);
  driver::DriverClose();
  reg::CloseAllHives();
}

std::uint32_t ReaderTest::AppendLive(std::uint32_t message_id, const Bytes& args, std::uint8_t source,
                                     std::uint64_t time) {
  EventRecord head{};
  head.time = time;
  head.message_id = message_id;
  head.log_id = kLog;
  head.source_id = source;
  head.event_type = 16;
  // The number has to be taken before the record is built, because it is part of the head.
  head.sequence = TakeSequenceNumber(Slot().view());
  std::byte record[kMaxRecordLength];
  const std::size_t length = BuildEventRecord(head, args, record);
  // A length of zero means the record could not be built. EXPECT is used because ASSERT cannot
  // stand in a function that returns a value.
  EXPECT_NE(length, 0u);
  EXPECT_EQ(RingAppend(EventFileRing(Slot().view()), std::span(record, length)), err::kSuccess);
  return head.sequence;
}

std::uint32_t ReaderTest::AppendFiller(std::size_t text_bytes) {
  // The argument data is three bytes longer than the text: type byte, closing zero and end mark.
  // Ten bytes of text make 13.
  return AppendLive(1302, Args({Arg(3, {Text(std::string(text_bytes, 'x'))})}));
}

EventFileHandle* ReaderTest::Open() {
  EventFileHandle* handle = nullptr;
  EXPECT_EQ(EventFileOpen(kLog, &handle), err::kSuccess);
  if (handle) handles_.push_back(handle);
  return handle;
}

std::uint32_t SequenceOf(const Bytes& record) {
  // A buffer shorter than a record head is not read; 0 is no number a test expects.
  if (record.size() < kEventRecordHeadSize) return 0;
  std::uint32_t sequence;
  std::memcpy(&sequence, record.data() + kRecordSequenceOffset, sizeof sequence);
  return sequence;
}

}  // namespace kestrel::eventlog::test
