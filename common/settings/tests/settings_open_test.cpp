// Opening key pairs: which hive, which handles, creation, scope numbers and
// the limits on the relative path.
#include <array>
#include <functional>
#include <string>

#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

using SettingsOpenTest = SettingsTest;

// One row: which keys exist beforehand, and which handles the open must then yield. expect_open is
// separate from expect_primary because an open that finds just the fallback still succeeds.
struct OpenCase {
  const char* label;
  int scope;
  std::uint32_t access;
  bool plant_user;
  bool plant_default_profile;
  bool expect_open;
  bool expect_primary;
  bool expect_fallback;
};

TEST_F(SettingsOpenTest, HandlesFollowScopeAccessAndWhatExists) {
  // Read access brings in the default profile and write access creates the primary. The read+write
  // row shows both at once: the user's key is created while the default profile's key is opened
  // beside it.
  const OpenCase cases[] = {
      {"user read, only in default profile", ScopeUser, reg::kRead, false, true, true, false, true},
      {"user read, in both", ScopeUser, reg::kRead, true, true, true, true, true},
      {"user read, nowhere", ScopeUser, reg::kRead, false, false, false, false, false},
      {"user write creates, no fallback", ScopeUser, reg::kWrite, false, true, true, true, false},
      {"user read+write, only in default", ScopeUser, reg::kRead | reg::kWrite, false, true, true, true, true},
      {"machine read ignores default profile", ScopeMachine, reg::kRead, false, true, false, false, false},
      {"machine write creates", ScopeMachine, reg::kWrite, false, true, true, true, false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one registry, so the label gives each its own key; otherwise a key created by
    // a write row would already exist for a later one.
    const std::string path = std::string("Open\\") + c.label;
    if (c.plant_user) PlantKey(Hive::kUser, path);
    if (c.plant_default_profile) PlantKey(Hive::kDefaultProfile, path);

    SettingsKey key;
    EXPECT_EQ(SettingsOpen(&key, c.scope, path.c_str(), c.access) != 0, c.expect_open);
    EXPECT_EQ(key.primary != nullptr, c.expect_primary);
    EXPECT_EQ(key.fallback != nullptr, c.expect_fallback);
    const std::string own = c.scope == ScopeMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
    if (key.primary) {
      // The user form of the path serves the machine scope too, since StoredPath adds a prefix
      // just for the default profile.
      EXPECT_EQ(reg::KeyPath(key.primary), own + StoredPath(Hive::kUser, path));
    }
    if (key.fallback) {
      EXPECT_EQ(reg::KeyPath(key.fallback), "HKEY_USERS\\" + StoredPath(Hive::kDefaultProfile, path));
    }
    SettingsClose(&key);
    EXPECT_EQ(key.primary, nullptr);
    EXPECT_EQ(key.fallback, nullptr);

    // Reads never create; the default profile's key is never created.
    const Hive own_hive = c.scope == ScopeMachine ? Hive::kMachine : Hive::kUser;
    // A read row expects a primary only where the user key was planted, so expect_primary adds to
    // this condition just for the write rows, which create the key.
    EXPECT_EQ(KeyExists(own_hive, path), c.plant_user || c.expect_primary);
    EXPECT_EQ(KeyExists(Hive::kDefaultProfile, path), c.plant_default_profile);
  }
}

TEST_F(SettingsOpenTest, CreatedKeysCarryTheGuiSettingsClass) {
  SettingsKey key;
  // Nothing is planted here, so the key can only come from this open, and the class read back
  // below is the one the store gave it.
  ASSERT_TRUE(SettingsOpen(&key, ScopeMachine, "Filters\\New", reg::kWrite));
  SettingsClose(&key);
  EXPECT_EQ(KeyClass(Hive::kMachine, "Filters\\New"), "GUI Settings");
}

TEST_F(SettingsOpenTest, RelativePathFollowsTheRootWithoutASeparator) {
  ASSERT_TRUE(SettingsWriteNumber(ScopeUser, "HTTPConfig\\Sites", "RuleNumber", 3));
  EXPECT_EQ(Raw(Hive::kUser, "HTTPConfig\\Sites", "RuleNumber"), (RawValue{reg::kDword, {3, 0, 0, 0}}));
}

TEST_F(SettingsOpenTest, EveryScopeButMachineActsAsUser) {
  // Numbers outside the two named scopes, including a negative one, must take the user branch. The
  // scope is part of the path, so one round's writes can't satisfy the next.
  for (const int scope : {ScopeUser, ScopeMachine, 0, 3, -1, 255}) {
    SCOPED_TRACE(scope);
    const bool machine = scope == ScopeMachine;
    const std::string path = "Scope" + std::to_string(scope);
    Plant(Hive::kDefaultProfile, path, "Profile", reg::kDword, {7, 0, 0, 0});

    // The value exists only in the default profile. A user scope falls back to it and reads 7,
    // while the machine scope has no fallback and returns the caller's 99.
    EXPECT_EQ(SettingsReadNumber(scope, path.c_str(), "Profile", 99), machine ? 99u : 7u);
    ASSERT_TRUE(SettingsWriteNumber(scope, path.c_str(), "Written", 5));
    EXPECT_EQ(Raw(Hive::kUser, path, "Written").has_value(), !machine);
    EXPECT_EQ(Raw(Hive::kMachine, path, "Written").has_value(), machine);
  }
}

// A relative path of the given length, in components short enough for the registry.
std::string PathOfLength(std::size_t length) {
  // Adds components of up to 100 characters until the length is reached, counting the separators.
  // For 250 it appends 100, then a separator and 100 more (201), then a separator and the
  // remaining 48. A length such as 101 ends in a bare separator, because nothing is left for the
  // next component.
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path += '\\';
    path += std::string(std::min<std::size_t>(100, length - path.size()), 'p');
  }
  return path;
}

TEST_F(SettingsOpenTest, WholePathMustFitInTheLimitWithItsZero) {
  // The limit of 1024 covers the root, the relative path and the closing zero. With a root of 17
  // characters the longest relative path would be 1024 - 1 - 17 = 1006.
  const std::size_t longest = 1024 - 1 - std::string(SettingsRoot()).size();
  for (const auto& [length, fits] : {std::pair{longest, true}, std::pair{longest + 1, false}}) {
    SCOPED_TRACE(length);
    const std::string path = PathOfLength(length);
    ASSERT_EQ(path.size(), length);
    // Plant bypasses the store, so the key exists at both lengths. A failure at the longer one
    // therefore comes from the store's limit and not from a missing key.
    Plant(Hive::kUser, path, "Planted", reg::kDword, {1, 0, 0, 0});

    EXPECT_EQ(SettingsReadNumber(ScopeUser, path.c_str(), "Planted", 0), fits ? 1u : 0u);
    EXPECT_EQ(SettingsWriteNumber(ScopeUser, path.c_str(), "Written", 2) != 0, fits);
    EXPECT_EQ(Raw(Hive::kUser, path, "Written").has_value(), fits);
    // The key has no subkeys, so the size to allocate is 1, for the closing zero alone. A result
    // of 0 means the path was refused.
    EXPECT_EQ(SettingsListKeys(ScopeUser, path.c_str(), nullptr, 0), fits ? 1u : 0u);
    // The deletion comes last because the checks above need the key. At the longer length it must
    // fail and leave the key in place.
    EXPECT_EQ(SettingsDeleteTree(ScopeUser, path.c_str()) != 0, fits);
    EXPECT_EQ(KeyExists(Hive::kUser, path), !fits);
  }
}

TEST_F(SettingsOpenTest, NullPathFailsEveryOperation) {
  // Everything planted at the root itself, where a null path taken as "" would land.
  Plant(Hive::kUser, "", "Flag", reg::kBinary, {0x01});
  Plant(Hive::kUser, "", "Number", reg::kDword, {5, 0, 0, 0});
  Plant(Hive::kUser, "", "Text", reg::kSz, SzBytes("stored"));
  PlantKey(Hive::kUser, "Child");
  const SettingsRect kDefaultRect{1, 2, 3, 4};
  const std::uint8_t kDefaultBytes[] = {9, 9};

  // Each function returns true when its operation failed in the expected way. Reads must give the
  // caller's default, which differs from what is planted at the root, so a null path treated as an
  // empty one would show up.
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"open", [] {
         // The handles start out non-null, so the check proves that a failed open clears both of
         // them.
         SettingsKey key{reinterpret_cast<reg::Key>(1), reinterpret_cast<reg::Key>(1)};
         return !SettingsOpen(&key, ScopeUser, nullptr, reg::kRead | reg::kWrite) && !key.primary && !key.fallback;
       }},
      {"read bool", [] { return SettingsReadBool(ScopeUser, nullptr, "Flag", 0) == 0; }},
      {"read number", [] { return SettingsReadNumber(ScopeUser, nullptr, "Number", 9) == 9; }},
      {"read rect", [&] {
         // Reading the planted four bytes would set only the left field and leave right at -1. A
         // right of 3 shows that the default was copied.
         SettingsRect rect{-1, -1, -1, -1};
         return !SettingsReadRect(ScopeUser, nullptr, "Number", &kDefaultRect, &rect) && rect.right == 3;
       }},
      {"read string", [] {
         char text[16];
         // The default counts 4 without its zero; the planted "stored" would have counted 7 with
         // it.
         return SettingsReadString(ScopeUser, nullptr, "Text", "dflt", text, sizeof text) == 4 &&
                std::string(text) == "dflt";
       }},
      {"read binary", [&] {
         std::uint8_t bytes[8] = {};
         return SettingsReadBinary(ScopeUser, nullptr, "Number", kDefaultBytes, 2, bytes, sizeof bytes) == 2 &&
                bytes[0] == 9;
       }},
      {"write bool", [] { return !SettingsWriteBool(ScopeUser, nullptr, "W", 1); }},
      {"write number", [] { return !SettingsWriteNumber(ScopeUser, nullptr, "W", 1); }},
      {"write rect", [&] { return !SettingsWriteRect(ScopeUser, nullptr, "W", &kDefaultRect); }},
      {"write string", [] { return !SettingsWriteString(ScopeUser, nullptr, "W", "x"); }},
      {"write expand", [] { return !SettingsWriteExpandString(ScopeUser, nullptr, "W", "x", 2); }},
      {"write multi", [] { return !SettingsWriteMultiString(ScopeUser, nullptr, "W", "x\0", 3); }},
      {"write binary", [] { return !SettingsWriteBinary(ScopeUser, nullptr, "W", "x", 1); }},
      {"ensure key", [] { return !SettingsEnsureKey(ScopeUser, nullptr); }},
      {"delete value", [] { return !SettingsDeleteValue(ScopeUser, nullptr, "Number"); }},
      {"delete tree", [] { return !SettingsDeleteTree(ScopeUser, nullptr); }},
      {"open for enum", [] { return SettingsOpenForEnum(ScopeUser, nullptr) == nullptr; }},
      {"list keys", [] {
         char names[64] = "untouched";
         // The buffer must stay as it was. An existing key without subkeys differs here: its
         // listing also returns 0 but writes a closing zero.
         return SettingsListKeys(ScopeUser, nullptr, names, sizeof names) == 0 && std::string(names) == "untouched";
       }},
      {"size of key list", [] { return SettingsListKeys(ScopeUser, nullptr, nullptr, 0) == 0; }},
  };
  for (const auto& [label, failed] : cases) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(failed());
  }
  // Checked after all cases have run: no write landed at the root, and neither delete removed what
  // was planted there.
  EXPECT_FALSE(Raw(Hive::kUser, "", "W").has_value());
  EXPECT_TRUE(Raw(Hive::kUser, "", "Number").has_value());
  EXPECT_TRUE(KeyExists(Hive::kUser, "Child"));
}

}  // namespace
}  // namespace kestrel::settings::test
