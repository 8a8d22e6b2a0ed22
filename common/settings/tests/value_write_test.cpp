// Writes: the stored forms, where they land, and that the default profile is
// only ever read.
#include <functional>
#include <string>

#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

using ValueWriteTest = SettingsTest;

// One row: a write with scope, path and name left open, so the same row can run against both
// hives. The label doubles as the value name.
struct WriteCase {
  const char* label;
  std::function<int(int scope, const char* path, const char* name)> write;
  RawValue expect;
};

TEST_F(ValueWriteTest, EachKindStoresItsFixedFormInTheScopesHiveOnly) {
  // The fields show sign and byte order in the stored form: -2 becomes FE FF FF FF, 0x01020304
  // becomes 04 03 02 01 and -0x100 becomes 00 FF FF FF.
  const SettingsRect kRect{1, -2, 0x01020304, -0x100};
  // Lengths are in bytes and include the zeros for text. "%A%" is passed as 4, and "a\0b\0" as 5,
  // where the literal's own final zero closes the list. The binary row passes 3 and so leaves that
  // zero out. A nonzero bool such as 7 is stored as 01.
  const WriteCase cases[] = {
      {"bool true", [](int s, const char* p, const char* n) { return SettingsWriteBool(s, p, n, 1); },
       {reg::kBinary, {0x01}}},
      {"bool false", [](int s, const char* p, const char* n) { return SettingsWriteBool(s, p, n, 0); },
       {reg::kBinary, {0x00}}},
      {"bool nonzero", [](int s, const char* p, const char* n) { return SettingsWriteBool(s, p, n, 7); },
       {reg::kBinary, {0x01}}},
      {"number", [](int s, const char* p, const char* n) { return SettingsWriteNumber(s, p, n, 0x01020304); },
       {reg::kDword, {4, 3, 2, 1}}},
      {"rect", [&](int s, const char* p, const char* n) { return SettingsWriteRect(s, p, n, &kRect); },
       {reg::kBinary, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0x00, 0xFF, 0xFF, 0xFF}}},
      {"string", [](int s, const char* p, const char* n) { return SettingsWriteString(s, p, n, "abc"); },
       {reg::kSz, {'a', 'b', 'c', 0}}},
      {"empty string", [](int s, const char* p, const char* n) { return SettingsWriteString(s, p, n, ""); },
       {reg::kSz, {0}}},
      {"expandable", [](int s, const char* p, const char* n) { return SettingsWriteExpandString(s, p, n, "%A%", 4); },
       {reg::kExpandSz, {'%', 'A', '%', 0}}},
      {"multi", [](int s, const char* p, const char* n) { return SettingsWriteMultiString(s, p, n, "a\0b\0", 5); },
       {reg::kMultiSz, {'a', 0, 'b', 0, 0}}},
      {"binary", [](int s, const char* p, const char* n) { return SettingsWriteBinary(s, p, n, "\x09\x08\x07", 3); },
       {reg::kBinary, {9, 8, 7}}},
      {"empty binary", [](int s, const char* p, const char* n) { return SettingsWriteBinary(s, p, n, nullptr, 0); },
       {reg::kBinary, {}}},
  };
  for (const int scope : {ScopeUser, ScopeMachine}) {
    const Hive own = scope == ScopeMachine ? Hive::kMachine : Hive::kUser;
    const Hive other = scope == ScopeMachine ? Hive::kUser : Hive::kMachine;
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (scope == ScopeMachine ? " (machine)" : " (user)"));
      const std::string path = "Write" + std::to_string(scope);
      // With the key already present in the default profile, a write that went through the
      // fallback handle would have a place to land and be caught below.
      PlantKey(Hive::kDefaultProfile, path);
      ASSERT_TRUE(c.write(scope, path.c_str(), c.label));
      EXPECT_EQ(Raw(own, path, c.label), c.expect);
      EXPECT_FALSE(Raw(other, path, c.label).has_value());
      EXPECT_FALSE(Raw(Hive::kDefaultProfile, path, c.label).has_value());
    }
  }
}

TEST_F(ValueWriteTest, WriteOverADefaultProfileValueCreatesTheUsersOwn) {
  Plant(Hive::kDefaultProfile, "Settings", "Width", reg::kDword, {40, 0, 0, 0});
  EXPECT_EQ(SettingsReadNumber(ScopeUser, "Settings", "Width", 0), 40u);
  // Must come before the write: it shows that the read above took the fallback without creating
  // the user's key.
  ASSERT_FALSE(KeyExists(Hive::kUser, "Settings"));

  ASSERT_TRUE(SettingsWriteNumber(ScopeUser, "Settings", "Width", 64));
  EXPECT_EQ(KeyClass(Hive::kUser, "Settings"), "GUI Settings");
  EXPECT_EQ(SettingsReadNumber(ScopeUser, "Settings", "Width", 0), 64u);
  // The user's 64 now hides the profile's 40, which must remain stored unchanged.
  EXPECT_EQ(Raw(Hive::kDefaultProfile, "Settings", "Width"), (RawValue{reg::kDword, {40, 0, 0, 0}}));
}

TEST_F(ValueWriteTest, NullNameWritesTheUnnamedValue) {
  ASSERT_TRUE(SettingsWriteNumber(ScopeUser, "Unnamed", nullptr, 5));
  // A null name and an empty name address the same value, so the direct read finds it under "".
  EXPECT_EQ(Raw(Hive::kUser, "Unnamed", ""), (RawValue{reg::kDword, {5, 0, 0, 0}}));
  EXPECT_EQ(SettingsReadNumber(ScopeUser, "Unnamed", nullptr, 0), 5u);
}

TEST_F(ValueWriteTest, WritesWithoutDataFailAndCreateNothing) {
  // The binary row passes a null pointer with length 4. Null with length 0 is a valid empty value,
  // as the table of stored forms above shows.
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"string", [] { return SettingsWriteString(ScopeUser, "Nothing", "V", nullptr); }},
      {"rect", [] { return SettingsWriteRect(ScopeUser, "Nothing", "V", nullptr); }},
      {"binary", [] { return SettingsWriteBinary(ScopeUser, "Nothing", "V", nullptr, 4); }},
      {"multi", [] { return SettingsWriteMultiString(ScopeUser, "Nothing", "V", nullptr, 2); }},
  };
  for (const auto& [label, write] : cases) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(write());
    // The missing data has to be noticed before the key is opened for writing, since that open
    // would create it.
    EXPECT_FALSE(KeyExists(Hive::kUser, "Nothing"));
  }
}

TEST_F(ValueWriteTest, KeyThatCannotBeCreatedFailsTheWrite) {
  // A single component one character beyond the longest key name, so the registry can't create the
  // key. Both the write and the plain key creation must report that failure.
  const std::string too_long_name(reg::kMaxKeyName + 1, 'k');
  EXPECT_FALSE(SettingsWriteNumber(ScopeUser, too_long_name.c_str(), "V", 1));
  EXPECT_FALSE(SettingsEnsureKey(ScopeUser, too_long_name.c_str()));
  EXPECT_FALSE(KeyExists(Hive::kUser, too_long_name));
}

}  // namespace
}  // namespace kestrel::settings::test
