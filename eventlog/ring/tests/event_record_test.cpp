/*
 * Fixes the byte format of one event record and of the typed arguments inside it. A record is a
 * 23-byte head, D bytes of arguments, a pad byte when needed to make the length even, and a
 * trailing copy of the length. The tests build records and compare them with bytes written by
 * hand, read those bytes back, and then try lengths, argument types and damaged framing. Failure
 * shows as 0 from the builder, an empty optional from the size, head and argument readers, and
 * false from the checks.
 */
#include "ring/event_record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "ring_fixture.h"

namespace kestrel::eventlog {
namespace {

using test::Bytes;
using test::Octets;

// Both lengths stay 0 because the builder works them out from the arguments. The bytes of sequence
// and time count upwards, so a wrong byte order would show in the output.
constexpr EventRecord kHead{.length = 0,
                            .data_length = 0,
                            .sequence = 0x04030201,
                            .time = 0x0807060504030201,
                            .message_id = 1055,
                            .log_id = 3,
                            .source_id = 7,
                            .event_type = 2};

struct GoldenCase {
  const char* name;
  Bytes args;
  Bytes expected;  // written out byte by byte
};

TEST(EventRecordGolden, BuiltRecordMatchesHandMadeBytes) {
  // L is 25 + D rounded up to even: 13 gives 38 without a pad, while 4 gives 29 and so 30, with a
  // zero pad before the trailing length.
  const GoldenCase cases[] = {
      {"even D, no pad",
       // IPv4 192.168.1.2, text "ab", port 80, end: D = 13, L = 38.
       Octets({1, 192, 168, 1, 2, 3, 'a', 'b', 0, 13, 0x50, 0x00, 0}),
       Octets({38, 0, 13, 0,                                   // L, D
               0x01, 0x02, 0x03, 0x04,                         // sequence
               0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // time
               0x1F, 0x04, 0x00, 0x00,                         // message 1055
               3, 7, 2,                                        // log, source, type
               1, 192, 168, 1, 2, 3, 'a', 'b', 0, 13, 0x50, 0x00, 0,
               38, 0})},
      {"odd 25 + D, pad byte",
       // 16-bit number 0x1234, end: D = 4, L = 30.
       Octets({11, 0x34, 0x12, 0}),
       Octets({30, 0, 4, 0, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
               0x1F, 0x04, 0x00, 0x00, 3, 7, 2, 11, 0x34, 0x12, 0, 0x00, 30, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(kMaxRecordLength, std::byte{0xEE});
    ASSERT_EQ(BuildEventRecord(kHead, c.args, out), c.expected.size());
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected);

    // Reading starts from the hand-made bytes, not from the builder's output, so a mistake shared
    // by builder and reader cannot hide.
    const auto head = ReadEventRecordHead(c.expected);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->length, c.expected.size());
    EXPECT_EQ(head->data_length, c.args.size());
    EXPECT_EQ(head->sequence, kHead.sequence);
    EXPECT_EQ(head->time, kHead.time);
    EXPECT_EQ(head->message_id, kHead.message_id);
    EXPECT_EQ(head->log_id, kHead.log_id);
    EXPECT_EQ(head->source_id, kHead.source_id);
    EXPECT_EQ(head->event_type, kHead.event_type);
    const auto args = EventRecordArguments(c.expected);
    ASSERT_TRUE(args);
    // The returned arguments are D bytes long and leave out the pad byte.
    EXPECT_EQ(Bytes(args->begin(), args->end()), c.args);
  }
}

// An argument size of 2 gives 27, rounded up to 28, the same length as for 3. The validity table
// accepts even lengths from 26 to 538 and rejects the odd ones between them.
TEST(EventRecordLength, FormulaAndValidity) {
  EXPECT_EQ(EventRecordLength(1), 26u);
  EXPECT_EQ(EventRecordLength(2), 28u);
  EXPECT_EQ(EventRecordLength(3), 28u);
  EXPECT_EQ(EventRecordLength(511), 536u);
  EXPECT_EQ(EventRecordLength(513), 538u);
  EXPECT_EQ(EventRecordLength(514), 540u);

  const struct {
    std::size_t length;
    bool valid;
  } cases[] = {{0, false},   {1, false},   {24, false},  {25, false}, {26, true},
               {27, false},  {28, true},   {536, true},  {537, false}, {538, true},
               {539, false}, {540, false}, {0xFFFF, false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidRecordLength(c.length), c.valid) << c.length;
}

// The builder returns the record length, or 0 when it refuses. 513 argument bytes give 538, the
// longest valid length, and 514 would need 540. The last buffer has 37 bytes, one fewer than the
// 38 this record takes.
TEST(EventRecordBuild, RefusesWhatCannotBeARecord) {
  Bytes out(kMaxRecordLength);
  EXPECT_EQ(BuildEventRecord(kHead, {}, out), 0u) << "no end byte";
  EXPECT_EQ(BuildEventRecord(kHead, Bytes(514), out), 0u) << "L would be 540";
  EXPECT_EQ(BuildEventRecord(kHead, Bytes(513), out), 538u);
  Bytes small(37);
  EXPECT_EQ(BuildEventRecord(kHead, Octets({1, 192, 168, 1, 2, 3, 'a', 'b', 0, 13, 0x50, 0x00, 0}), small), 0u);
}

TEST(EventRecordArgs, SizeOfEveryType) {
  struct Case {
    unsigned type;
    std::size_t payload;  // bytes after the type byte
  };
  const Case fixed[] = {{0, 0},  {1, 4},  {2, 6},  {4, 4},  {5, 4},  {6, 4},  {7, 4},
                        {8, 4},  {10, 8}, {11, 2}, {12, 2}, {13, 2}, {14, 4}, {15, 8},
                        {16, 4}, {19, 4}, {20, 4}, {25, 4}, {26, 4}, {28, 8}, {29, 8}};
  for (const auto& c : fixed) {
    SCOPED_TRACE(c.type);
    // Three spare bytes follow the value, so the size must come from the type and not from the
    // bytes available.
    Bytes value(1 + c.payload + 3, std::byte{0x5A});
    value[0] = static_cast<std::byte>(c.type);
    EXPECT_EQ(ArgumentSize(value), 1 + c.payload);
    if (c.payload > 0) {
      // The new size includes the type byte, so the payload lacks its last byte. Type 0 has no
      // payload and is left out, since it would shrink to nothing.
      value.resize(c.payload);  // one byte short
      EXPECT_EQ(ArgumentSize(value), std::nullopt);
    }
  }
  // Counted arrays: count 3, elements of 1, 4, 4 and 2 bytes.
  const Case counted[] = {{22, 1}, {23, 4}, {24, 4}, {27, 2}};
  for (const auto& c : counted) {
    SCOPED_TRACE(c.type);
    Bytes value = Octets({c.type, 3, 0, 0, 0});
    // A counted array is a type byte, a 4-byte little-endian count and the elements: three
    // elements of 4 bytes make 5 + 12 = 17.
    value.resize(5 + 3 * c.payload, std::byte{0x77});
    EXPECT_EQ(ArgumentSize(value), value.size());
    value.pop_back();
    EXPECT_EQ(ArgumentSize(value), std::nullopt);
    // A count that would overflow 32 bits times the width.
    EXPECT_EQ(ArgumentSize(Octets({c.type, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3})), std::nullopt);
  }
  // Text counts its type byte and its NUL, here 1 + 2 + 1 = 4; the byte after the NUL is not part
  // of it.
  EXPECT_EQ(ArgumentSize(Octets({3, 'h', 'i', 0, 'x'})), 4u);
  EXPECT_EQ(ArgumentSize(Octets({3, 0})), 2u) << "empty text";
  EXPECT_EQ(ArgumentSize(Octets({3, 'h', 'i'})), std::nullopt) << "no NUL";
  // Eight bytes follow each of these types, so it is the type that gets refused and not a short
  // fixed payload.
  for (unsigned type : {9u, 17u, 18u, 21u, 30u, 31u, 255u}) {
    EXPECT_EQ(ArgumentSize(Octets({type, 0, 0, 0, 0, 0, 0, 0, 0})), std::nullopt) << type;
  }
  EXPECT_EQ(ArgumentSize({}), std::nullopt);
}

TEST(EventRecordArgs, DataMustEndWithItsOnlyEndByte) {
  // A zero inside a value is payload, not an end byte, so the second row is valid although it
  // holds several zeros. Two zeros on their own are refused because the first already ends the
  // data.
  const struct {
    const char* name;
    Bytes data;
    bool valid;
  } cases[] = {
      {"end alone", Octets({0}), true},
      {"values then end", Octets({4, 1, 0, 0, 0, 3, 'a', 0, 0}), true},
      {"empty", {}, false},
      {"no end", Octets({4, 1, 0, 0, 0}), false},
      {"bytes after the end", Octets({0, 0}), false},
      {"truncated value", Octets({4, 1, 0, 0}), false},
      {"invalid type", Octets({9, 0}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentDataValid(c.data), c.valid) << c.name;
}

TEST(EventRecordFraming, ArgumentsNeedMatchingLengths) {
  const Bytes good = test::MakeRecord(9, 40);
  ASSERT_TRUE(IsFramedRecord(good));
  ASSERT_TRUE(EventRecordArguments(good));

  Bytes bad_copy = good;
  // In a 40-byte record the trailing length starts at 38.
  bad_copy[38] = std::byte{42};
  EXPECT_FALSE(IsFramedRecord(bad_copy));
  EXPECT_FALSE(EventRecordArguments(bad_copy));

  Bytes bad_d = good;
  bad_d[2] = std::byte{3};  // D = 3 gives L = 28, not 40
  // Framing compares only L with its trailing copy, so a wrong D passes here and is caught when
  // the arguments are read.
  EXPECT_TRUE(IsFramedRecord(bad_d));
  EXPECT_FALSE(EventRecordArguments(bad_d));

  Bytes bad_args = good;
  // Offset 23 is the type byte of the first argument, and 9 is not a known type. Both lengths
  // still agree, so the refusal comes from checking the argument data itself.
  bad_args[23] = std::byte{9};
  EXPECT_FALSE(EventRecordArguments(bad_args));

  EXPECT_FALSE(IsFramedRecord(std::span(good).first(39))) << "record runs past the bytes given";
}

TEST(EventRecordSequence, StoredAtOffsetFour) {
  Bytes record = test::MakeRecord(0, 26);
  ASSERT_TRUE(SetEventRecordSequence(record, 0xA1B2C3D4));
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 8), Octets({0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(ReadEventRecordHead(record)->sequence, 0xA1B2C3D4u);
  // The sequence field covers offsets 4 to 7, so 7 bytes fall one short of holding it.
  Bytes short_record(7);
  EXPECT_FALSE(SetEventRecordSequence(short_record, 1));
}

}  // namespace
}  // namespace kestrel::eventlog
