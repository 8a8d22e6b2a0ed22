// A fresh root with the default Logs tree, one log opened and mapped as the
// library's load would open it, and the reader state published for it.
// Records are put into the live log the way the queue drain puts them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/log_control_block.h"
#include "files/event_mutexes.h"
#include "files/log_slot.h"
#include "read/event_file_handle.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {

using Bytes = std::vector<std::byte>;

// Encoders of tagged argument values, for building argument data.
Bytes Arg(std::uint8_t type, std::initializer_list<Bytes> payload = {});
Bytes U16(std::uint16_t v);
Bytes U32(std::uint32_t v);
Bytes U64(std::uint64_t v);
Bytes Raw(std::initializer_list<unsigned> octets);
Bytes Text(const std::string& text);  // with its zero
// The values one after the other, then the type 0.
Bytes Args(std::initializer_list<Bytes> values);

// The Connections log: "TCP Connection" is its source 1.
inline constexpr std::uint32_t kLog = 5;
inline constexpr std::uint8_t kTcpSource = 1;

class ReaderTest : public ::testing::Test {
 public:
  // Appends a record to the live log with the next sequence number, as the
  // drain does; returns that number. `filler` bytes of text make it longer.
  std::uint32_t AppendLive(std::uint32_t message_id, const Bytes& args, std::uint8_t source = kTcpSource,
                           std::uint64_t time = 0);
  std::uint32_t AppendFiller(std::size_t text_bytes);

 protected:
  void SetUp() override;
  void TearDown() override;
  // Publishes the reader state for the fixture's slots and mutexes.
  void Publish();

  // Opens a handle, failing the test when that fails; closed at tear-down.
  EventFileHandle* Open();

  LogSlot& Slot() { return slots_[kLog]; }
  std::span<std::byte> LiveRing() { return Slot().view().subspan(12); }

  kestrel::test::TempRoot root_;
  LogControlBlock block_{};
  LogSlots slots_;
  EventMutexes mutexes_;
  std::vector<EventFileHandle*> handles_;
};

// A record returned by a read call: its sequence number (0 for too short a buffer).
std::uint32_t SequenceOf(const Bytes& record);

}  // namespace kestrel::eventlog::test
