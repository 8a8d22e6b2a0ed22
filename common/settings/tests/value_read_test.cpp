// Typed reads: what each stored form reads as, and what a failed read leaves.
#include <cstring>
#include <optional>
#include <string>

#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

using ValueReadTest = SettingsTest;

// A value as planted; the type counts as much as the bytes, since the boolean read treats the same
// text differently by type.
struct Stored {
  std::uint32_t type;
  Bytes bytes;
};

// Sets the first byte and leaves the rest zero. The count must be at least 1, because bytes[0] is
// written unconditionally.
Bytes Repeat(std::size_t count, std::uint8_t first) {
  Bytes bytes(count, 0);
  bytes[0] = first;
  return bytes;
}

struct BoolCase {
  const char* label;
  std::optional<Stored> stored;
  std::optional<int> expect;  // nullopt: the caller's default
};

TEST_F(ValueReadTest, BooleanFromEachStoredForm) {
  // Text must be the whole word true or false, in either case, with or without its zero. Binary
  // and dword values go by their first stored byte, which must be 1 to read as true: 257 is stored
  // as 01 01 00 00 and reads as 1, while 0x100 is stored as 00 01 00 00 and reads as 0. A value of
  // 32 bytes is still accepted, one of 33 gives the default.
  const BoolCase cases[] = {
      {"text TRUE", Stored{reg::kSz, SzBytes("TRUE")}, 1},
      {"text False", Stored{reg::kSz, SzBytes("False")}, 0},
      {"text true without zero", Stored{reg::kSz, {'t', 'r', 'u', 'e'}}, 1},
      {"text yes", Stored{reg::kSz, SzBytes("yes")}, std::nullopt},
      {"text trueish", Stored{reg::kSz, SzBytes("trueish")}, std::nullopt},
      {"empty text", Stored{reg::kSz, SzBytes("")}, std::nullopt},
      {"binary 01", Stored{reg::kBinary, {0x01}}, 1},
      {"binary 00", Stored{reg::kBinary, {0x00}}, 0},
      {"binary 02", Stored{reg::kBinary, {0x02}}, 0},
      {"binary 32 bytes", Stored{reg::kBinary, Repeat(32, 0x01)}, 1},
      {"binary 33 bytes", Stored{reg::kBinary, Repeat(33, 0x01)}, std::nullopt},
      {"dword 257", Stored{reg::kDword, {0x01, 0x01, 0, 0}}, 1},
      {"dword 2", Stored{reg::kDword, {0x02, 0, 0, 0}}, 0},
      {"dword 0x100", Stored{reg::kDword, {0x00, 0x01, 0, 0}}, 0},
      // Other types are not booleans of ours.
      {"expandable text true", Stored{reg::kExpandSz, SzBytes("true")}, std::nullopt},
      {"multi-string true", Stored{reg::kMultiSz, {'t', 'r', 'u', 'e', 0, 0}}, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.label);
    PlantKey(Hive::kUser, "Bool");
    if (c.stored) Plant(Hive::kUser, "Bool", c.label, c.stored->type, c.stored->bytes);
    // Trying both defaults separates a real result from a fallback: a stored form that decides
    // gives the same answer twice, and one that doesn't follows the default.
    for (const int default_value : {0, 1}) {
      EXPECT_EQ(SettingsReadBool(ScopeUser, "Bool", c.label, default_value), c.expect.value_or(default_value));
    }
  }
}

struct NumberCase {
  const char* label;
  std::optional<Stored> stored;
  std::optional<std::uint32_t> expect;  // nullopt: the caller's default
};

// The type plays no part; what counts is that the value has four bytes or fewer. They are taken as
// little-endian with the absent high bytes zero, so 34 12 reads as 0x1234, and the text "1",
// stored as 31 00, as 0x31.
TEST_F(ValueReadTest, NumberFromAnyValueOfAtMostFourBytes) {
  const NumberCase cases[] = {
      {"dword", Stored{reg::kDword, {0x78, 0x56, 0x34, 0x12}}, 0x12345678},
      {"dword all ones", Stored{reg::kDword, {0xFF, 0xFF, 0xFF, 0xFF}}, 0xFFFFFFFF},
      {"binary of 4 bytes", Stored{reg::kBinary, {0x78, 0x56, 0x34, 0x12}}, 0x12345678},
      {"binary of 2 bytes", Stored{reg::kBinary, {0x34, 0x12}}, 0x1234},
      {"text of 2 bytes", Stored{reg::kSz, SzBytes("1")}, 0x31},
      {"binary of 5 bytes", Stored{reg::kBinary, {1, 2, 3, 4, 5}}, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.label);
    PlantKey(Hive::kMachine, "Number");
    if (c.stored) Plant(Hive::kMachine, "Number", c.label, c.stored->type, c.stored->bytes);
    // The default 0xABCD equals none of the stored numbers, so a fallback can't pass for a read.
    EXPECT_EQ(SettingsReadNumber(ScopeMachine, "Number", c.label, 0xABCD), c.expect.value_or(0xABCD));
  }
}

bool operator==(const SettingsRect& a, const SettingsRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One row: the stored bytes and the default, both optional, then the return value and the
// rectangle left in the caller's variable.
struct RectCase {
  const char* label;
  std::optional<Bytes> stored;
  std::optional<SettingsRect> default_rect;
  bool expect_read;
  SettingsRect expect;
};

TEST_F(ValueReadTest, RectangleFromStoredBytesOrDefault) {
  // Four little-endian signed fields in the order left, top, right, bottom: FF FF FF FF is -1, 00
  // 01 00 00 is 256 and FE FF FF FF is -2.
  const Bytes kStored = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0x00, 0x01, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  const SettingsRect kStoredRect{-1, 2, 256, -2};
  // The caller's rectangle before the read; a field still at -9 afterwards was not written.
  const SettingsRect kBefore{-9, -9, -9, -9};
  const SettingsRect kDefault{10, 20, 30, 40};
  // Up to 16 bytes count as a successful read, even when they fill only part of the rectangle: 8
  // bytes set left and top and leave the other two fields alone. With 17 bytes the read fails, and
  // the default is copied if there is one.
  const RectCase cases[] = {
      {"stored", kStored, kDefault, true, kStoredRect},
      {"stored, no default", kStored, std::nullopt, true, kStoredRect},
      {"short value fills the leading fields", Bytes{5, 0, 0, 0, 6, 0, 0, 0}, std::nullopt, true,
       SettingsRect{5, 6, -9, -9}},
      {"missing with default", std::nullopt, kDefault, false, kDefault},
      {"missing, no default: left as it was", std::nullopt, std::nullopt, false, kBefore},
      {"17 bytes with default", Bytes(17, 1), kDefault, false, kDefault},
      {"17 bytes, no default", Bytes(17, 1), std::nullopt, false, kBefore},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.label);
    PlantKey(Hive::kUser, "Rect");
    if (c.stored) Plant(Hive::kUser, "Rect", c.label, reg::kBinary, *c.stored);
    SettingsRect rect = kBefore;
    EXPECT_EQ(SettingsReadRect(ScopeUser, "Rect", c.label, c.default_rect ? &*c.default_rect : nullptr, &rect) != 0,
              c.expect_read);
    // Uses the operator above directly, since gtest's own comparison templates would not find one
    // declared in this unnamed namespace.
    EXPECT_TRUE(rect == c.expect);
  }
}

// One row: size is the room offered, expect the returned count and text what the buffer must hold
// up to its zero.
struct StringCase {
  const char* label;
  std::optional<Stored> stored;
  const char* default_text;
  std::uint32_t size;
  std::uint32_t expect;
  std::optional<std::string> text;  // nullopt: buffer untouched
};

TEST_F(ValueReadTest, StringReturnsTheStoredCountOrTheDefaultsLength) {
  const Stored kHello{reg::kSz, SzBytes("hello")};
  // The two counts differ: stored "hello" returns 6 with its zero, the default "dflt" returns 4
  // without it. The default still needs room for its zero, so it fits in 5 bytes but not in 4,
  // where the result is 0 and an empty string. With no room at all not even the zero is written.
  const StringCase cases[] = {
      {"stored, counted with its zero", kHello, "dflt", 16, 6, "hello"},
      {"stored, exact fit", kHello, nullptr, 6, 6, "hello"},
      {"stored binary, type not checked", Stored{reg::kBinary, {'a', 'b', 'c', 0}}, nullptr, 16, 4, "abc"},
      {"stored too large: default", kHello, "dflt", 5, 4, "dflt"},
      {"missing: default", std::nullopt, "dflt", 5, 4, "dflt"},
      {"missing: default as long as the buffer", std::nullopt, "dflt", 4, 0, ""},
      {"missing: no default", std::nullopt, nullptr, 8, 0, ""},
      {"missing: empty buffer stays untouched", std::nullopt, "dflt", 0, 0, std::nullopt},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.label);
    PlantKey(Hive::kUser, "String");
    if (c.stored) Plant(Hive::kUser, "String", c.label, c.stored->type, c.stored->bytes);
    std::string buffer(c.size + 8, '#');
    EXPECT_EQ(SettingsReadString(ScopeUser, "String", c.label, c.default_text, buffer.data(), c.size), c.expect);
    EXPECT_EQ(buffer.find_first_not_of('#', c.size), std::string::npos) << "written past the buffer";
    if (c.text) {
      // The filler holds no zero, so this match also shows that the read terminated the text.
      EXPECT_STREQ(buffer.c_str(), c.text->c_str());
    } else {
      EXPECT_EQ(buffer, std::string(c.size + 8, '#'));
    }
  }
}

// One row: default_length is kept apart from default_bytes because the function takes them
// separately and returns the length even when the pointer is null.
struct BinaryCase {
  const char* label;
  std::optional<Bytes> stored;
  std::optional<Bytes> default_bytes;
  std::uint32_t default_length;
  std::uint32_t expect;
  std::optional<Bytes> copied;  // nullopt: buffer untouched
};

TEST_F(ValueReadTest, BinaryReturnsTheCountReadOrTheDefaultLength) {
  const Bytes kThree = {1, 2, 3}, kNine(9, 7), kEight(8, 5), kTen(10, 6);
  // When the stored value can't be used, the return is the default's length whether or not
  // anything was copied. A 10-byte default for the 8-byte buffer returns 10 and copies nothing, so
  // a caller can't take the count as proof that its buffer was filled.
  const BinaryCase cases[] = {
      {"stored", kThree, kEight, 8, 3, kThree},
      {"stored too large: default copied", kNine, kThree, 3, 3, kThree},
      {"missing: default that fits exactly", std::nullopt, kEight, 8, 8, kEight},
      {"missing: default longer than the buffer", std::nullopt, kTen, 10, 10, std::nullopt},
      {"missing: no default still returns its length", std::nullopt, std::nullopt, 5, 5, std::nullopt},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.label);
    PlantKey(Hive::kUser, "Binary");
    if (c.stored) Plant(Hive::kUser, "Binary", c.label, reg::kBinary, *c.stored);
    // The first 8 bytes are the room passed to the read, the last 8 a guard.
    Bytes buffer(8 + 8, 0xEE);
    const void* default_bytes = c.default_bytes ? c.default_bytes->data() : nullptr;
    EXPECT_EQ(SettingsReadBinary(ScopeUser, "Binary", c.label, default_bytes, c.default_length, buffer.data(), 8),
              c.expect);
    const Bytes expect_buffer = [&] {
      Bytes expected(16, 0xEE);
      if (c.copied) std::copy(c.copied->begin(), c.copied->end(), expected.begin());
      return expected;
    }();
    // Comparing all 16 bytes checks the copied data, the untouched rest of the room and the guard
    // together.
    EXPECT_EQ(buffer, expect_buffer);
  }
}

TEST_F(ValueReadTest, NullNameReadsTheUnnamedValue) {
  Plant(Hive::kUser, "Unnamed", "abcd", reg::kDword, {1, 0, 0, 0});
  EXPECT_EQ(SettingsReadNumber(ScopeUser, "Unnamed", nullptr, 9), 9u);  // not the listing "abcd"
  // With an unnamed value now present, the same call must return its 4 instead of the default.
  Plant(Hive::kUser, "Unnamed", "", reg::kDword, {4, 0, 0, 0});
  EXPECT_EQ(SettingsReadNumber(ScopeUser, "Unnamed", nullptr, 9), 4u);
}

}  // namespace
}  // namespace kestrel::settings::test
