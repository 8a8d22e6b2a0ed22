// Enumeration handles and the subkey listing's size query.
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

using KeyEnumTest = SettingsTest;

using Enumerate = std::uint32_t (*)(reg::Key, std::uint32_t, char*, std::uint32_t);

// Names at index 0, 1, 2 ... until the first nonzero status, which is returned too.
std::pair<std::vector<std::string>, std::uint32_t> Walk(reg::Key handle, Enumerate enumerate) {
  std::vector<std::string> names;
  char name[64];
  for (std::uint32_t index = 0;; ++index) {
    const std::uint32_t status = enumerate(handle, index, name, sizeof name);
    // Any nonzero status ends the walk, a name too long for the 64 bytes included, so the status
    // goes back with the names to tell a complete walk from a broken one.
    if (status != err::kSuccess) return {names, status};
    names.emplace_back(name);
  }
}

TEST_F(KeyEnumTest, EnumeratesThePrimaryKeysChildren) {
  // Planted out of order on purpose: subkeys are expected back sorted without regard to case (a
  // plain byte order would put Beta and Gamma before alpha), while the values are expected in the
  // order they were planted.
  for (const char* sub : {"Gamma", "alpha", "Beta"}) PlantKey(Hive::kUser, std::string("Enum\\") + sub);
  for (const char* value : {"zeta", "Eta"}) Plant(Hive::kUser, "Enum", value, reg::kDword, {0, 0, 0, 0});
  // These two exist only in the default profile and must show up in neither walk.
  Plant(Hive::kDefaultProfile, "Enum", "ProfileOnly", reg::kDword, {0, 0, 0, 0});
  PlantKey(Hive::kDefaultProfile, "Enum\\ProfileOnly");

  const reg::Key handle = SettingsOpenForEnum(ScopeUser, "Enum");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Walk(handle, SettingsEnumKey),
            (std::pair{std::vector<std::string>{"alpha", "Beta", "Gamma"}, err::kNoMoreItems}));
  EXPECT_EQ(Walk(handle, SettingsEnumValue),
            (std::pair{std::vector<std::string>{"zeta", "Eta"}, err::kNoMoreItems}));
  char tiny[3];
  // Index 0 is "alpha", which needs 6 bytes with its zero, so 3 bytes give kMoreData instead of a
  // cut name.
  EXPECT_EQ(SettingsEnumKey(handle, 0, tiny, sizeof tiny), err::kMoreData);
  SettingsCloseEnum(handle);
}

TEST_F(KeyEnumTest, NoHandleWithoutThePrimaryKey) {
  PlantKey(Hive::kDefaultProfile, "OnlyProfile\\child");
  PlantKey(Hive::kUser, "OnlyUser");
  // SettingsOpen succeeds here through the default profile, but the primary handle is null, and
  // that is what comes back.
  EXPECT_EQ(SettingsOpenForEnum(ScopeUser, "OnlyProfile"), nullptr);
  EXPECT_EQ(SettingsOpenForEnum(ScopeMachine, "OnlyUser"), nullptr);
  EXPECT_EQ(SettingsOpenForEnum(ScopeUser, "Missing"), nullptr);
  char name[16];
  // The null handle from a failed open may be passed on: both calls refuse it with a status before
  // they reach the registry.
  EXPECT_NE(SettingsEnumKey(nullptr, 0, name, sizeof name), err::kSuccess);
  EXPECT_NE(SettingsEnumValue(nullptr, 0, name, sizeof name), err::kSuccess);
}

struct SizeCase {
  const char* label;
  std::vector<std::string> subkeys;
  std::uint32_t expect_size;
};

TEST_F(KeyEnumTest, SizeQueryCountsEveryNameWithItsZeroPlusTheClosingZero) {
  // Each name counts its length plus 1, and the list 1 more: alpha, Beta and Gamma give 6 + 5 + 6
  // + 1 = 18. The longest names also fill the name buffer in KeyNamesSize to its last byte.
  const SizeCase cases[] = {
      {"none", {}, 1},
      {"one", {"a"}, 3},
      {"three", {"Gamma", "alpha", "Beta"}, 6 + 5 + 6 + 1},
      {"longest names", {std::string(reg::kMaxKeyName, 'x'), std::string(reg::kMaxKeyName, 'y')}, 2 * 256 + 1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = std::string("Size\\") + c.label;
    PlantKey(Hive::kMachine, path);
    for (const std::string& sub : c.subkeys) PlantKey(Hive::kMachine, path + "\\" + sub);

    const std::uint32_t size = SettingsListKeys(ScopeMachine, path.c_str(), nullptr, 0);
    EXPECT_EQ(size, c.expect_size);
    // The size asked for holds the whole list.
    std::string buffer(size, '#');
    const std::uint32_t used = SettingsListKeys(ScopeMachine, path.c_str(), buffer.data(), size);
    // The listing leaves the closing zero out of its count, so a size of 18 gives 17. The empty
    // key's size of 1 is under the 3-byte minimum, where the listing returns 0 without writing.
    EXPECT_EQ(used, size >= 3 ? size - 1 : 0u);
  }
}

TEST_F(KeyEnumTest, ListingAKeyWithoutSubkeysOrAMissingKey) {
  PlantKey(Hive::kUser, "Leaf");
  // Filled with '#' so that the zero checked below must have been written by the listing itself.
  char buffer[8] = "#######";
  EXPECT_EQ(SettingsListKeys(ScopeUser, "Leaf", buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
  // A missing key gives 0 in the size query, unlike an existing key without subkeys, whose size is
  // 1 for the closing zero.
  EXPECT_EQ(SettingsListKeys(ScopeUser, "Missing", nullptr, 0), 0u);
  EXPECT_EQ(SettingsListKeys(ScopeUser, "Missing", buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace kestrel::settings::test
