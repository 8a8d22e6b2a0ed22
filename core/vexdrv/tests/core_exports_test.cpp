// The kernel exports by ordinal, called through the table a module gets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "coredriver/filter_results.h"
#include "iphook/ip_hook.h"
#include "report/event_arguments.h"
#include "ring/event_record.h"
#include "vexdrv/tests/core_tables_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

using namespace coredriver;
using eventlog::kEventBadType;
using eventlog::kEventRejected;
using eventlog::kEventTooLong;

using ExportsTest = CoreTablesTest;

// Narrows each int to a byte, so the tables below can mix characters and numbers in one list.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// Reads the settings the fixture wrote, first by name and then by walking the key. An open key is
// passed to the enumeration calls and has to be closed by the caller.
TEST_F(ExportsTest, SettingsOrdinalsReadTheMachineHive) {
  const auto read = exports_.Get<kOrdinalReadNumber>();
  EXPECT_EQ(read(2, "Filters", "WIRESIFT", 1), 0x1234u);
  // A stored 0 is a value and wins over the default 1. The user's hive holds 7 under the same
  // name, so a read of the wrong hive would show here.
  EXPECT_EQ(read(2, "Filters", "PAGESIFT", 1), 0u);
  EXPECT_EQ(read(1, "Filters", "PAGESIFT", 1), 0u);  // machine scope whatever the caller names
  EXPECT_EQ(read(2, "Filters", "Missing", 77), 77u);

  SettingsHandle key = exports_.Get<kOrdinalOpenKey>()(2, "Filters");
  ASSERT_NE(key, nullptr);
  std::vector<std::string> values;
  char name[64];
  // The index grows until a call returns a status other than 0, which marks the end of the values.
  for (std::uint32_t i = 0; exports_.Get<kOrdinalEnumValueName>()(key, i, name, sizeof(name)) == 0; ++i)
    values.emplace_back(name);
  // Values come back in the order the fixture wrote them, not sorted.
  EXPECT_EQ(values, (std::vector<std::string>{"PAGESIFT", "WIRESIFT", "Name", "Flag"}));

  // Subkeys: a name too long for the buffer is reported and skipped.
  struct Step {
    std::uint32_t status;
    const char* name;
  };
  const Step steps[] = {{0, "Alpha"}, {kStatusBufferOverflow, nullptr}, {err::kNoMoreItems, nullptr}};
  // "Alpha" needs 6 bytes with its zero and fits; "AVeryLongSubkeyName" needs 20 and does not.
  char small[8];
  // Case-insensitive order: "Alpha" before "AVeryLongSubkeyName".
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The name that overflows still uses up index 1, so the end is reported at index 2 and a
    // caller can carry on past it.
    EXPECT_EQ(exports_.Get<kOrdinalEnumKeyName>()(key, i, small, sizeof(small)), steps[i].status) << i;
    if (steps[i].name) {
      EXPECT_STREQ(small, steps[i].name);
    }
  }
  exports_.Get<kOrdinalCloseKey>()(key);
  EXPECT_EQ(exports_.Get<kOrdinalOpenKey>()(2, "NoSuchKey"), nullptr);
}

TEST_F(ExportsTest, EventOrdinalBuildsTheRecord) {
  // The call takes log, source, message and event type, then pairs of a type number and its value,
  // closed by a 0. The array types take a pointer and a count.
  const auto report = exports_.Get<kOrdinalReportEvent>();
  const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  const std::uint32_t words[2] = {0x11223344, 0x55667788};
  const std::uint16_t halves[2] = {0xA1A2, 0xB1B2};
  // The call is held back in a function so that the loop makes one record at a time. The bytes are
  // the argument part of the record, type numbers and closing 0 included.
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
    std::vector<std::uint8_t> arguments;
  };
  // Numbers are stored low byte first. Text keeps its zero, and null text becomes a lone zero.
  // Type 13 keeps 16 bits, so 0x12345 is stored as 45 23. Arrays carry a 32-bit element count
  // before their data, and a null array is stored with count 0 although 5 was passed.
  const Case cases[] = {
      {"no arguments", [&] { return report(1, 2, 1201, 4, 0u); }, Bytes({0})},
      {"text", [&] { return report(0, 3, 1054, 2, 3u, "ab", 0u); }, Bytes({3, 'a', 'b', 0, 0})},
      {"null text", [&] { return report(0, 3, 1054, 2, 3u, nullptr, 0u); }, Bytes({3, 0, 0})},
      {"word and port", [&] { return report(3, 1, 1055, 16, 4u, 0x01020304u, 13u, 0x12345u, 0u); },
       Bytes({4, 4, 3, 2, 1, 13, 0x45, 0x23, 0})},
      {"mac and pair", [&] { return report(3, 1, 1055, 16, 2u, mac, 10u, 7u, 9u, 0u); },
       Bytes({2, 1, 2, 3, 4, 5, 6, 10, 7, 0, 0, 0, 9, 0, 0, 0, 0})},
      {"arrays", [&] { return report(3, 1, 1055, 16, 22u, "xyz", 2u, 23u, words, 2u, 27u, halves, 2u, 0u); },
       Bytes({22, 2, 0, 0, 0, 'x', 'y', 23, 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 27, 2, 0,
              0, 0, 0xA2, 0xA1, 0xB2, 0xB1, 0})},
      {"null array", [&] { return report(3, 1, 1055, 16, 24u, nullptr, 5u, 0u); }, Bytes({24, 0, 0, 0, 0, 0})},
      {"64-bit", [&] { return report(3, 1, 1055, 16, 28u, std::uint64_t{0x0102030405060708}, 0u); },
       Bytes({28, 8, 7, 6, 5, 4, 3, 2, 1, 0})},
  };
  std::size_t recorded = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    const auto events = log_block_.queue()->Snapshot();
    // Each call must add exactly one record; the check stops the test before back() could be used
    // on an empty list.
    ASSERT_EQ(events.size(), ++recorded) << c.what;
    const auto& record = events.back();
    // Head, arguments, an even length and its trailing copy.
    const std::size_t d = c.arguments.size();
    // 23 bytes of head, the arguments and a 2-byte copy of the length, rounded up to even. The
    // null array has d = 6, so 31 becomes 32 and one byte of padding precedes the copy.
    const std::size_t l = (23 + d + 2 + 1) & ~std::size_t{1};
    ASSERT_EQ(record.size(), l) << c.what;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    std::uint16_t length = 0, data_length = 0, copy = 0;
    std::memcpy(&length, bytes, 2);
    std::memcpy(&data_length, bytes + 2, 2);
    std::memcpy(&copy, bytes + l - 2, 2);
    EXPECT_EQ(length, l) << c.what;
    EXPECT_EQ(data_length, d) << c.what;
    EXPECT_EQ(copy, l) << c.what;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + 23, bytes + 23 + d), c.arguments) << c.what;
    // The stamp is in Windows file time, steps of 100 nanoseconds since 1601, in which the
    // constant below is the start of 1970.
    std::uint64_t time = 0;
    std::memcpy(&time, bytes + 8, 8);
    EXPECT_GT(time, 116444736000000000ULL) << c.what;  // stamped after 1970
    // Starts at 1 so that the expected 0 has to come from the record. It is 0 in every record
    // here, however many went before.
    std::uint32_t sequence = 1;
    std::memcpy(&sequence, bytes + 4, 4);
    EXPECT_EQ(sequence, 0u) << c.what;
  }
  // The head of the last case: message 1055, log 3, source 1, type 16.
  const auto head = eventlog::ReadEventRecordHead(log_block_.queue()->Snapshot().back());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->message_id, 1055u);
  EXPECT_EQ(head->log_id, 3);
  EXPECT_EQ(head->source_id, 1);
  EXPECT_EQ(head->event_type, 16);
}

// Refusals come back as a result code and must leave nothing in the queue.
TEST_F(ExportsTest, EventOrdinalRefusesWhatCannotBeRecorded) {
  const auto report = exports_.Get<kOrdinalReportEvent>();
  const std::string long_text(509, 'x');  // type + 509 + zero + end = 512 bytes
  // One byte less than the text above: 1 + 508 + 1 + 1 = 511, the largest argument data accepted
  // here.
  const std::string fitting_text(508, 'x');
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t result;
  };
  // The row with 65536 has to be refused on its count, since long_text has only 510 bytes behind
  // the pointer. The last row shows that the limit itself is not set too low.
  const Case cases[] = {
      {"log id 16", [&] { return report(16, 0, 1054, 2, 0u); }, kEventRejected},
      {"type 32", [&] { return report(0, 0, 1054, 32, 0u); }, kEventRejected},
      {"message 999", [&] { return report(0, 0, 999, 2, 0u); }, kEventRejected},
      {"type 9", [&] { return report(0, 0, 1054, 2, 9u, 1u, 0u); }, kEventBadType},
      {"type 30", [&] { return report(0, 0, 1054, 2, 30u, 1u, 0u); }, kEventBadType},
      {"data reaching 512", [&] { return report(0, 0, 1054, 2, 3u, long_text.c_str(), 0u); }, kEventTooLong},
      {"byte string of 65536", [&] { return report(0, 0, 1054, 2, 22u, long_text.c_str(), 65536u, 0u); },
       kEventTooLong},
      {"data of 511", [&] { return report(0, 0, 1054, 2, 3u, fitting_text.c_str(), 0u); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  // The fixture starts with an empty queue, so the single record is that of the 511-byte case.
  EXPECT_EQ(log_block_.queue()->Snapshot().size(), 1u);
}

TEST_F(ExportsTest, StatusOrdinalsAnswerForTheLinuxCore) {
  EXPECT_EQ(exports_.Get<kOrdinalPortWatched>()(80, 6), 0u);
  EXPECT_NE(exports_.Get<kOrdinalCoreActive>()(), 0u);
  EXPECT_EQ(exports_.Get<kOrdinalBeforeAttachRetries>()(), kStatusSuccess);
  EXPECT_EQ(exports_.Get<kOrdinalIpHookMode>()(), kIpHookNotAvailable);
  // This switch is not part of the fixture's core, so it is turned off again below; left on, it
  // would change what later tests in the process see.
  iphook::AnnouncePacketPath(true);
  EXPECT_NE(exports_.Get<kOrdinalIpHookMode>()(), kIpHookNotAvailable) << "the packet path offers the hook";
  iphook::AnnouncePacketPath(false);
  EXPECT_EQ(exports_.Get<kOrdinalIpHookMode>()(), kIpHookNotAvailable);
  // These ordinals have no function, so the raw entries are compared instead of going through Get.
  for (std::uint32_t unused : {0u, 1u, 9u, 10u, 11u}) EXPECT_EQ(exports_.entries[unused], nullptr) << unused;
}

// Names match without regard to case but only as a whole, and each successful obtain adds a
// reference that a release takes back.
TEST_F(ExportsTest, ModulesAreObtainedByNameAndGivenBack) {
  const auto obtain = exports_.Get<kOrdinalObtainModule>();
  const auto release = exports_.Get<kOrdinalReleaseModule>();
  EXPECT_EQ(obtain("IPGATE"), nullptr);
  // Only the address matters: it serves as the module's identity.
  int stand_in = 0;
  core_.AddModule("ipgate", &stand_in);
  EXPECT_EQ(obtain("IPGATE"), &stand_in);
  EXPECT_EQ(obtain("ipgate"), &stand_in);
  EXPECT_EQ(obtain("IPGATE2"), nullptr);
  // Two obtains succeeded; the failed one for "IPGATE2" added nothing.
  EXPECT_EQ(core_.ModuleReferences(&stand_in), 2u);
  release(&stand_in);
  release(&stand_in);
  release(&stand_in);  // one too many: ignored
  EXPECT_EQ(core_.ModuleReferences(&stand_in), 0u);
  core_.RemoveModule(&stand_in);
  EXPECT_EQ(obtain("IPGATE"), nullptr);
}

// Uses no fixture, because the fixture's own active core would spoil the first check.
TEST(CoreActive, NoCoreNoActivityAndOnlyOneActiveCore) {
  EXPECT_EQ(CoreExports().Get<kOrdinalCoreActive>()(), 0u);
  device::DeviceRouter router;
  {
    // The first core built takes the active role, and the second stays inactive while the first
    // lives. At the end of the block they are destroyed in reverse order, after which the export
    // answers 0 again.
    FilterCore first(router);
    FilterCore second(router);
    EXPECT_TRUE(first.active());
    EXPECT_FALSE(second.active());
    EXPECT_NE(CoreExports().Get<kOrdinalCoreActive>()(), 0u);
  }
  EXPECT_EQ(CoreExports().Get<kOrdinalCoreActive>()(), 0u);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
