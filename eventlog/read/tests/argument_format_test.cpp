/*
 * Checks how record arguments become texts: each test builds argument data by hand, formats it
 * into an area and compares the texts read back from the area's slots. Most cases stand in tables
 * that pair a value with its expected text or failure, covering each listed type, broken data and
 * tight room. The exported call gets a test of its own. A derived fixture runs a device server
 * inside the test process to play the daemon that knows host names.
 */
#include "read/argument_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device_name.h"
#include "device/device_router.h"
#include "device/device_server.h"
#include "driverchannel/driver_channel.h"
#include "read/read_errors.h"
#include "reader_fixture.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {
namespace {

// Loads the message library for each test, so the expected strings for string ids and flag sets
// come from its tables and change with them.
class ArgumentFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the driver connection first, so a daemon reached by an earlier test cannot answer
    // address arguments in this one.
    driver::DriverClose();
    ASSERT_EQ(LoadMessageModule("evtmsg.dll", &module_), err::kSuccess);
  }
  void TearDown() override {
    // module_ is still null if the load in SetUp failed, which FreeMessageModule ignores.
    FreeMessageModule(module_);
    driver::DriverClose();
  }

  // Formats into an area of `size` bytes; the texts on success.
  Status Format(const Bytes& data, std::vector<std::string>* texts, std::size_t size = kRecordArgumentAreaSize,
                const MessageModule* module = nullptr, bool with_module = true) {
    area_.assign(size, std::byte{0});
    // Starts at a value above the limit of 48 texts, so that a count left unset cannot pass for a
    // real result.
    std::uint32_t count = 99;
    const Status status =
        FormatArgumentData(data, with_module ? (module ? module : module_) : nullptr, area_, &count);
    texts->clear();
    // Runs after a failure too, which lets tests see how many texts were finished before it. The
    // views are copied because they point into area_ or the record data, and area_ is overwritten
    // by the next call.
    for (std::string_view t : ArgumentTexts(area_, count)) texts->emplace_back(t);
    return status;
  }

  kestrel::test::TempRoot root_;
  MessageModule* module_ = nullptr;
  std::vector<std::byte> area_;
};

TEST_F(ArgumentFormatTest, EveryTypeFormatsAsShown) {
  struct Case {
    const char* what;
    Bytes value;
    const char* text;
  };
  // The rows fix the units. Type 15 takes microseconds, then seconds: 2500000 and 3 make 2.5 + 3 =
  // 5.500 secs. Type 29 counts 100-nanosecond units: 905120000 is 90.512 seconds, shown as
  // 1:30.512, and parts below a millisecond are dropped. In a flag set, bit n stands for the
  // string with the first id plus n: 2000 with bits 1 and 3 set shows strings 2001 and 2003, "Read
  // ReadWrite".
  const Case cases[] = {
      {"address, no daemon", Arg(1, {Raw({192, 168, 0, 1})}), "192.168.0.1"},
      {"hardware address", Arg(2, {Raw({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe})}), "00-1A-2B-3C-4D-FE"},
      {"text", Arg(3, {Text("Проверка")}), "Проверка"},
      {"empty text", Arg(3, {Text("")}), ""},
      {"unsigned", Arg(4, {U32(4294967295u)}), "4294967295"},
      {"unsigned long", Arg(5, {U32(7)}), "7"},
      {"string id", Arg(6, {U32(2712)}), "В этот раз пользователь решил"},
      {"missing string id", Arg(6, {U32(9999)}), "<Invalid String ID>"},
      {"hex", Arg(7, {U32(0xBEEF)}), "0x0000beef"},
      {"hex long", Arg(8, {U32(0x12345678)}), "0x12345678"},
      {"flag set", Arg(10, {U32(2000), U32(0b1010)}), "Read ReadWrite"},
      {"flag set with a missing string", Arg(10, {U32(2002), U32(0b11)}), "Write ReadWrite"},
      {"flag set past the table", Arg(10, {U32(2003), U32(0b11)}), "ReadWrite <Invalid String ID>"},
      {"empty flag set", Arg(10, {U32(2000), U32(0)}), "<None>"},
      {"unsigned 16", Arg(11, {U16(65535)}), "65535"},
      {"hex 16", Arg(12, {U16(0xab)}), "00AB"},
      {"port with a name", Arg(13, {U16(80)}), "http"},
      {"system error", Arg(14, {U32(5)}), "Access is denied."},
      {"duration", Arg(15, {U32(2500000), U32(3)}), "5.500 secs"},
      {"short duration", Arg(15, {U32(7000), U32(0)}), "0.007 secs"},
      {"infinite duration", Arg(15, {U32(0xFFFFFFFF), U32(0xFFFFFFFF)}), "<Infinite>"},
      {"pair, second first", Arg(16, {U16(1), U16(0xABCD)}), "abcd:0001"},
      {"signed", Arg(19, {U32(static_cast<std::uint32_t>(-5))}), "-5"},
      {"signed long", Arg(20, {U32(0x80000000u)}), "-2147483648"},
      {"byte string", Arg(22, {U32(3), Raw({1, 0xab, 0})}), "01 ab 00 "},
      {"empty byte string", Arg(22, {U32(0)}), "<None>"},
      {"hex array", Arg(23, {U32(2), U32(1), U32(0xdeadbeef)}), "00000001 deadbeef "},
      {"empty hex array", Arg(23, {U32(0)}), "<None>"},
      {"unsigned array", Arg(24, {U32(3), U32(1), U32(2), U32(4294967295u)}), "1, 2, 4294967295"},
      {"empty unsigned array", Arg(24, {U32(0)}), "<None>"},
      {"hex, no leading zeros", Arg(25, {U32(0xabc)}), "0xabc"},
      {"true", Arg(26, {U32(7)}), "True"},
      {"false", Arg(26, {U32(0)}), "False"},
      {"16-bit array", Arg(27, {U32(2), U16(1), U16(65535)}), "1, 65535"},
      {"empty 16-bit array", Arg(27, {U32(0)}), "<None>"},
      {"64-bit", Arg(28, {U64(18446744073709551615ull)}), "18446744073709551615"},
      {"an hour", Arg(29, {U64(36000000000ull)}), "1:00:00.000"},
      {"minutes", Arg(29, {U64(905120000ull)}), "1:30.512"},
      {"seconds", Arg(29, {U64(15000000)}), "1.500"},
      {"under a millisecond", Arg(29, {U64(5)}), "0.000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    ASSERT_EQ(Format(Args({c.value}), &texts), err::kSuccess) << c.what;
    // Must stop the test on a mismatch, since the next line indexes the first text.
    ASSERT_EQ(texts.size(), 1u) << c.what;
    EXPECT_EQ(texts[0], c.text) << c.what;
  }
}

TEST_F(ArgumentFormatTest, TextsFillSlotsInOrderWithANullAfterTheLast) {
  std::vector<std::string> texts;
  ASSERT_EQ(Format(Args({Arg(4, {U32(1)}), Arg(3, {Text("two")}), Arg(26, {U32(1)})}), &texts), err::kSuccess);
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "two", "True"}));
  const char* after_last = reinterpret_cast<const char*>(1);
  // Three texts fill slots 0 to 2, so slot 3 has to hold the null. The variable starts as 1 so
  // that a null can only have come from the area.
  std::memcpy(&after_last, area_.data() + 3 * sizeof after_last, sizeof after_last);
  EXPECT_EQ(after_last, nullptr);

  Bytes many;
  // Each argument is five bytes: type 4, then i as a little-endian 32-bit number. The zero byte
  // pushed after the loop ends the list.
  for (std::uint32_t i = 0; i < 50; ++i) many.insert(many.end(), {std::byte{4}, std::byte(i), {}, {}, {}});
  many.push_back(std::byte{0});
  ASSERT_EQ(Format(many, &texts), err::kSuccess);
  ASSERT_EQ(texts.size(), kMaxArgumentTexts) << "at most 48 texts";
  // Arguments beyond the limit are dropped without an error. The 50 values run from 0 to 49, so
  // the 48th and last text kept is "47".
  EXPECT_EQ(texts.back(), "47");
}

TEST_F(ArgumentFormatTest, FailuresOfTheWalk) {
  struct Case {
    const char* what;
    Bytes data;
    bool with_module;
    Status result;
    std::size_t texts_before;
  };
  // A failure ends the walk but keeps the count of texts already made: the good number before the
  // invalid type 9 leaves one. The cut-off value has one byte where type 4 needs four.
  const Case cases[] = {
      {"invalid type 9", Args({Arg(4, {U32(1)}), Arg(9, {U32(1)})}), true, kRecordInvalid, 1},
      {"invalid type 200", Args({Arg(200)}), true, kRecordInvalid, 0},
      {"value cut off", Bytes{std::byte{4}, std::byte{1}}, true, kRecordInvalid, 0},
      {"string id without a module", Args({Arg(6, {U32(2712)})}), false, kNoMessageModule, 0},
      {"flag set without a module", Args({Arg(10, {U32(2000), U32(1)})}), false, kNoMessageModule, 0},
      {"unknown system error", Args({Arg(14, {U32(4242)})}), true, kRecordInvalid, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(Format(c.data, &texts, kRecordArgumentAreaSize, nullptr, c.with_module), c.result) << c.what;
    EXPECT_EQ(texts.size(), c.texts_before) << c.what;
  }
  std::vector<std::string> texts;
  // With no bit set there is no string to look up, so "<None>" needs no module, unlike the flag
  // set in the table above.
  EXPECT_EQ(Format(Args({Arg(10, {U32(2000), U32(0)})}), &texts, kRecordArgumentAreaSize, nullptr, false),
            err::kSuccess)
      << "an empty flag set needs no module";
}

TEST_F(ArgumentFormatTest, RoomForEachKindOfText) {
  struct Case {
    const char* what;
    Bytes value;
    std::size_t room;  // bytes after the slots
    Status result;
    // Null where a failure is expected; the text comparison is then skipped.
    const char* text;
  };
  // Numbers are checked against their longest form, not their actual one: ten digits and a zero
  // make 11, so even "1" is refused in 10 bytes. A dotted address needs 15 characters and a zero.
  // Three array elements need 3 * 10 digits, 2 * 2 for separators and a zero, 35 in all. Strings
  // are cut instead: of 5 bytes one is for the zero, "В " takes 3, and the next two-byte letter no
  // longer fits. "Access is denied." has 17 characters, so 17 bytes leave no place for its zero.
  const Case cases[] = {
      {"number needs its longest form", Arg(4, {U32(1)}), 10, kRecordInvalid, nullptr},
      {"number with room for its longest form", Arg(4, {U32(1)}), 11, err::kSuccess, "1"},
      {"dotted address needs 16", Arg(1, {Raw({1, 2, 3, 4})}), 15, kRecordInvalid, nullptr},
      {"dotted address in 16", Arg(1, {Raw({1, 2, 3, 4})}), 16, err::kSuccess, "1.2.3.4"},
      {"array needs all its elements", Arg(24, {U32(3), U32(1), U32(2), U32(3)}), 34, kRecordInvalid, nullptr},
      {"array with room", Arg(24, {U32(3), U32(1), U32(2), U32(3)}), 35, err::kSuccess, "1, 2, 3"},
      {"string is cut, never inside a letter", Arg(6, {U32(2712)}), 5, err::kSuccess, "В "},
      {"boolean is cut", Arg(26, {U32(0)}), 3, err::kSuccess, "Fa"},
      {"flag set stops when little room is left", Arg(10, {U32(2000), U32(0b1111)}), 11, err::kSuccess,
       "Any Read"},
      {"flag set in a full area", Arg(10, {U32(2000), U32(1)}), 0, kRecordInvalid, nullptr},
      {"system error must fit whole", Arg(14, {U32(5)}), 17, kRecordInvalid, nullptr},
      {"text stays in the record", Arg(3, {Text("long text")}), 0, err::kSuccess, "long text"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(Format(Args({c.value}), &texts, kArgumentSlotsSize + c.room), c.result) << c.what;
    if (c.text) {
      ASSERT_EQ(texts.size(), 1u) << c.what;
      EXPECT_EQ(texts[0], c.text) << c.what;
    }
  }
  std::vector<std::string> texts;
  // The slots are needed even when there are no arguments, so one byte less than their size
  // already fails.
  EXPECT_EQ(Format(Args({}), &texts, kArgumentSlotsSize - 1), kRecordInvalid) << "no room for the slots";
}

TEST_F(ArgumentFormatTest, TheExportWalksRecordArgumentData) {
  const Bytes data = Args({Arg(24, {U32(2), U32(10), U32(20)}), Arg(6, {U32(1752)})});
  // The slots at the front of the area hold pointers, hence the alignment.
  alignas(8) std::byte area[kRecordArgumentAreaSize];
  std::uint32_t count = 0;
  Bytes padded = data;
  padded.resize(600);  // the export may look ahead as far as a record reaches
  ASSERT_EQ(EventFormatArguments(padded.data(), module_, area, sizeof area, &count), err::kSuccess);
  std::vector<std::string> texts;
  for (std::string_view t : ArgumentTexts(area, count)) texts.emplace_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"10, 20", "TCP"}));
  // The array argument needs no module; the string id after it does and makes the whole call fail.
  EXPECT_EQ(EventFormatArguments(padded.data(), nullptr, area, sizeof area, &count), kNoMessageModule);
}

// A core daemon's host-name table, answering on the control device.
class HostNameTest : public ArgumentFormatTest {
 protected:
  // The base SetUp closes any old connection first. The handler is registered before the server
  // starts, so the first request already finds it.
  void SetUp() override {
    ArgumentFormatTest::SetUp();
    // The number registered is the upper half of the request code: 0x85052007 shifted right by 16
    // bits is 0x8505.
    ASSERT_TRUE(router_.Register(0x8505, [this](std::uint32_t code, const void* input, std::uint32_t input_length,
                                                void* output, std::uint32_t output_size, std::uint32_t* returned) {
      if (code != 0x85052007 || input_length != 4) return false;
      unsigned char address[4];
      std::memcpy(address, input, 4);
      // Success without a name: nothing is written and the returned length is not set, so the
      // formatter falls back to the dotted form.
      if (address[0] != 10) return true;  // known to the daemon: 10.x.x.x only
      // Copies at most what the caller has room for and adds no terminating zero;
      // HostNameOfAddress puts that in itself.
      const std::size_t n = std::min<std::size_t>(name_.size(), output_size);
      std::memcpy(output, name_.data(), n);
      *returned = static_cast<std::uint32_t>(n);
      return true;
    }));
    ASSERT_EQ(server_.Start(device::DeviceSocketPath("\\\\.\\Vexdrv")), err::kSuccess);
  }
  void TearDown() override {
    // Stops the server while the fixture is still whole, because the handler reads name_ through
    // `this`.
    server_.Stop();
    ArgumentFormatTest::TearDown();
  }

  std::string name_ = "gateway.example";
  device::DeviceRouter router_;
  // Built from router_, so it has to be declared after it; members are destroyed in reverse order,
  // which lets the server go first.
  device::DeviceServer server_{router_};
};

TEST_F(HostNameTest, AddressesTheDaemonKnowsShowTheirNames) {
  std::vector<std::string> texts;
  // One known and one unknown address in the same record show that a missing name affects only its
  // own argument.
  ASSERT_EQ(Format(Args({Arg(1, {Raw({10, 0, 0, 1})}), Arg(1, {Raw({192, 168, 1, 2})})}), &texts),
            err::kSuccess);
  EXPECT_EQ(texts, (std::vector<std::string>{"gateway.example", "192.168.1.2"}));
  // The name is cut to the room there is and still ends in a zero.
  ASSERT_EQ(Format(Args({Arg(1, {Raw({10, 0, 0, 1})})}), &texts, kArgumentSlotsSize + 8), err::kSuccess);
  // Of the 8 bytes one is kept for the zero, so the daemon is offered 7 and "gateway" fills them.
  // The call succeeds although a dotted address would need 16 bytes, so the name must be tried
  // before that room is demanded.
  EXPECT_EQ(texts, (std::vector<std::string>{"gateway"}));
}

}  // namespace
}  // namespace kestrel::eventlog::test
