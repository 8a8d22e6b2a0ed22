// SettingsQuery: the user's value first, the default profile's after, and the
// value-name listing.
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

using SettingsQueryTest = SettingsTest;

// Marks a size copy that the query has not written.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// One row: the value stored in each hive, nullopt for none, and the room the caller offers.
struct FallbackCase {
  const char* label;
  std::optional<Bytes> user;
  std::optional<Bytes> default_profile;
  std::uint32_t buffer_size;
  std::optional<Bytes> expect;  // nullopt: the query fails
};

TEST_F(SettingsQueryTest, UserValueWinsAndTheDefaultProfileFillsIn) {
  // The sizes lie around the room of 8 used below: 8 fits exactly, 6 fits with space left, and 12
  // and 20 are too large. The distinct fill bytes tell which value was copied.
  const Bytes kUser8(8, 0x11), kUser20(20, 0x22), kProfile6(6, 0x33), kProfile12(12, 0x44);
  const FallbackCase cases[] = {
      {"user only", kUser8, std::nullopt, 8, kUser8},
      {"both: user wins", kUser8, kProfile6, 8, kUser8},
      {"default profile only", std::nullopt, kProfile6, 8, kProfile6},
      {"user too large, profile fits", kUser20, kProfile6, 8, kProfile6},
      // The fallback gets the caller's room, not the size the user's value needed.
      {"user too large, profile too large", kUser20, kProfile12, 8, std::nullopt},
      {"user too large, no profile", kUser20, std::nullopt, 8, std::nullopt},
      {"neither", std::nullopt, std::nullopt, 8, std::nullopt},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = std::string("Query\\") + c.label;
    // The user's key is planted even when the row has no user value, so the open succeeds in the
    // "neither" row and the failure must come from the query.
    PlantKey(Hive::kUser, path);
    if (c.user) Plant(Hive::kUser, path, "V", reg::kBinary, *c.user);
    // Stored with another type than the user's value, so the type check below also shows which
    // hive answered.
    if (c.default_profile) Plant(Hive::kDefaultProfile, path, "V", reg::kMultiSz, *c.default_profile);

    SettingsKey key;
    ASSERT_TRUE(SettingsOpen(&key, ScopeUser, path.c_str(), reg::kRead));
    // Sixteen guard bytes follow the offered room. The largest value, 20 bytes, would still end
    // within the 24, so an overrun shows as a changed guard byte instead of damaging other memory.
    Bytes buffer(c.buffer_size + 16, 0xEE);
    std::uint32_t type = reg::kNone;
    std::uint32_t size = c.buffer_size;
    std::uint32_t size_copy = kUntouched;
    const int ok = SettingsQuery(&key, "V", &type, buffer.data(), &size, &size_copy);
    SettingsClose(&key);

    ASSERT_EQ(ok != 0, c.expect.has_value());
    for (std::size_t i = c.buffer_size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
    if (!c.expect) {
      // A failed query must leave the size copy alone.
      EXPECT_EQ(size_copy, kUntouched);
      continue;
    }
    EXPECT_EQ(size, c.expect->size());
    EXPECT_EQ(size_copy, c.expect->size());
    EXPECT_EQ(type, c.expect == c.user ? reg::kBinary : reg::kMultiSz);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), *c.expect);
  }
}

TEST_F(SettingsQueryTest, TypeAndSizeCopyAreOptional) {
  Plant(Hive::kUser, "Opt", "V", reg::kDword, {1, 2, 3, 4});
  SettingsKey key;
  ASSERT_TRUE(SettingsOpen(&key, ScopeUser, "Opt", reg::kRead));
  std::uint8_t bytes[4] = {};
  std::uint32_t size = sizeof bytes;
  EXPECT_TRUE(SettingsQuery(&key, "V", nullptr, bytes, &size, nullptr));
  SettingsClose(&key);
  EXPECT_EQ(Bytes(bytes, bytes + size), (Bytes{1, 2, 3, 4}));
}

// Both listings share the name-list rules; each lister gets the same table.
// Names are created in sorted order, so creation order and name order agree.
using Lister = std::function<std::uint32_t(const char* path, char* buffer, std::uint32_t size)>;

// A null value name makes SettingsQuery list the value names instead of reading one. The size goes
// in as the room and comes back as the length of the list, without its closing zero. The open's
// result isn't checked, because an empty list from a key found only in the default profile is a
// case of its own.
std::uint32_t ListValues(const char* path, char* buffer, std::uint32_t size) {
  SettingsKey key;
  SettingsOpen(&key, ScopeUser, path, reg::kRead);
  std::uint32_t copy = kUntouched;
  EXPECT_TRUE(SettingsQuery(&key, nullptr, nullptr, buffer, &size, &copy));
  EXPECT_EQ(copy, size);
  SettingsClose(&key);
  return size;
}

std::uint32_t ListSubkeys(const char* path, char* buffer, std::uint32_t size) {
  return SettingsListKeys(ScopeUser, path, buffer, size);
}

// expect leaves out the closing zero while list includes it: "ab\0\0" is four bytes and counts as
// 3.
struct ListCase {
  std::uint32_t size;
  std::uint32_t expect;
  std::optional<std::string> list;  // nullopt: buffer untouched
};

// The parameter picks the listing: true for subkeys, false for values.
class NameListTest : public SettingsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Lists "ab", "cde", "f" as values or as subkeys of "List".
  Lister Planted() {
    for (const char* name : {"ab", "cde", "f"}) {
      if (GetParam()) PlantKey(Hive::kUser, std::string("List\\") + name);
      else Plant(Hive::kUser, "List", name, reg::kDword, {0, 0, 0, 0});
    }
    return GetParam() ? Lister(ListSubkeys) : Lister(ListValues);
  }
};

TEST_P(NameListTest, ClosingZeroAlwaysFitsInTheBuffer) {
  const Lister list = Planted();
  using namespace std::string_literals;
  // A name goes in only if, after it and its zero, one byte is left for the closing zero. "ab"
  // takes 3 and "cde" 4, so both need 7 + 1 = 8; with "f" the whole list needs 10.
  const ListCase cases[] = {
      {0, 0, std::nullopt},
      {2, 0, std::nullopt},
      {3, 0, "\0"s},                // "ab" and its zero leave no room for the closing zero
      {4, 3, "ab\0\0"s},
      {8, 7, "ab\0cde\0\0"s},
      {9, 7, "ab\0cde\0\0"s},       // "f\0" would fill the room exactly: left out
      {10, 9, "ab\0cde\0f\0\0"s},
      {64, 9, "ab\0cde\0f\0\0"s},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.size);
    // Eight extra characters behind the offered size reveal a write past its end.
    std::string buffer(c.size + 8, '#');
    EXPECT_EQ(list("List", buffer.data(), c.size), c.expect);
    EXPECT_EQ(buffer.substr(0, c.list ? c.list->size() : 0), c.list.value_or(""));
    EXPECT_EQ(buffer.find_first_not_of('#', c.size), std::string::npos) << "written past the buffer";
    if (!c.list) {
      EXPECT_EQ(buffer, std::string(c.size + 8, '#'));
    }
  }
  // Without a buffer the subkey listing returns the full size, closing zero included: 3 + 4 + 2 +
  // 1 = 10. The value listing returns 0.
  EXPECT_EQ(list("List", nullptr, 64), GetParam() ? 10u : 0u);  // subkeys: the size to allocate
}

TEST_P(NameListTest, KeyOnlyInTheDefaultProfileListsEmpty) {
  Lister list = Planted();
  if (GetParam()) PlantKey(Hive::kDefaultProfile, "Elsewhere\\child");
  else Plant(Hive::kDefaultProfile, "Elsewhere", "child", reg::kDword, {0, 0, 0, 0});
  // Filled beforehand, so the zero found below must have been written by the listing.
  char buffer[16] = "untouched";
  EXPECT_EQ(list("Elsewhere", buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(ValuesAndSubkeys, NameListTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Subkeys" : "Values"; });

TEST_F(SettingsQueryTest, UnnamedValueIsNotListedAsTheEndOfTheList) {
  // An empty name would put a lone zero into the list, which a caller would take for its end and
  // so miss "x".
  Plant(Hive::kUser, "Unnamed", "", reg::kSz, SzBytes("default"));
  Plant(Hive::kUser, "Unnamed", "x", reg::kDword, {0, 0, 0, 0});
  char buffer[16];
  EXPECT_EQ(ListValues("Unnamed", buffer, sizeof buffer), 2u);
  // Compares three bytes, as a plain string comparison would stop before the closing zero.
  EXPECT_EQ(std::string(buffer, 3), std::string("x\0\0", 3));
}

}  // namespace
}  // namespace kestrel::settings::test
