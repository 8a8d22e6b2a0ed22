// Ensuring keys, deleting values and deleting whole subtrees.
#include <string>

#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

class KeyTreeTest : public SettingsTest {
 protected:
  // Three levels of subkeys below `top`, a value on each key, and a sibling.
  static void PlantTree(Hive hive, const std::string& top) {
    // The empty suffix stands for the top key itself. B1 has two children, one with a child of its
    // own, so a deletion has to recurse and then carry on with the next child at index 0.
    for (const char* sub : {"", "\\B1", "\\B1\\C1", "\\B1\\C1\\D1", "\\B1\\C2", "\\B2"}) {
      Plant(hive, top + sub, "V", reg::kDword, {1, 0, 0, 0});
    }
    // The sibling's name starts with the whole name of top, so a deletion that matched by prefix
    // would take it too.
    PlantKey(hive, top + "Sibling");
  }
};

TEST_F(KeyTreeTest, DeleteTreeRemovesAllLevelsFromTheScopesHiveOnly) {
  for (const int scope : {ScopeUser, ScopeMachine}) {
    SCOPED_TRACE(scope);
    const Hive own = scope == ScopeMachine ? Hive::kMachine : Hive::kUser;
    const std::string top = "Tree" + std::to_string(scope);
    PlantTree(own, top);
    PlantTree(Hive::kDefaultProfile, top);

    // Children go first: D1 must be gone before C1, and C1 and C2 before B1, because a key with
    // subkeys cannot be deleted.
    EXPECT_TRUE(SettingsDeleteTree(scope, top.c_str()));
    EXPECT_FALSE(KeyExists(own, top));
    EXPECT_TRUE(KeyExists(own, top + "Sibling"));
    EXPECT_TRUE(KeyExists(Hive::kDefaultProfile, top + "\\B1\\C1\\D1"));
    // The root key still opens, but the target is gone, so the final DeleteKey fails and the
    // result is false.
    EXPECT_FALSE(SettingsDeleteTree(scope, top.c_str()));  // nothing left to delete
  }
}

TEST_F(KeyTreeTest, DeleteTreeOfANestedPathKeepsItsParent) {
  PlantTree(Hive::kUser, "Tree");
  EXPECT_TRUE(SettingsDeleteTree(ScopeUser, "Tree\\B1"));
  EXPECT_FALSE(KeyExists(Hive::kUser, "Tree\\B1"));
  EXPECT_TRUE(KeyExists(Hive::kUser, "Tree\\B2"));
  // The value on Tree itself must survive, which shows that the deletion began at B1 and not at
  // its parent.
  EXPECT_EQ(Raw(Hive::kUser, "Tree", "V"), (RawValue{reg::kDword, {1, 0, 0, 0}}));
}

TEST_F(KeyTreeTest, DeleteKeyTreeJoinsParentAndNameWithOneSeparator) {
  // JoinKeyPath adds a backslash only when the parent lacks one, so both spellings must reach the
  // same key.
  const char* const parents[] = {"Software\\ZVN\\VEX\\Nest", "Software\\ZVN\\VEX\\Nest\\"};
  for (const char* parent : parents) {
    SCOPED_TRACE(parent);
    // Planted anew in each pass, since the pass before has deleted the tree.
    PlantTree(Hive::kMachine, "Nest\\Tree");
    EXPECT_TRUE(DeleteKeyTree(reg::LocalMachine(), parent, "Tree"));
    EXPECT_FALSE(KeyExists(Hive::kMachine, "Nest\\Tree"));
    EXPECT_TRUE(KeyExists(Hive::kMachine, "Nest\\TreeSibling"));
  }
}

TEST_F(KeyTreeTest, DeleteKeyTreeBelowAnOpenKeyWithoutParentPath) {
  PlantTree(Hive::kUser, "Tree");
  reg::Key vex = nullptr;
  ASSERT_EQ(reg::OpenKey(reg::CurrentUser(), "Software\\ZVN\\VEX", reg::kAllAccess, &vex), err::kSuccess);
  // With an empty parent the path is just "Tree", without a leading backslash, and the parent
  // handle is the open key opened once more.
  EXPECT_TRUE(DeleteKeyTree(vex, "", "Tree"));
  // The parent cannot be opened, so the call returns before it looks for the target.
  EXPECT_FALSE(DeleteKeyTree(vex, "Missing", "Tree"));
  EXPECT_FALSE(DeleteKeyTree(vex, "", nullptr));
  // DeleteKeyTree closes only the handles it opened itself; the key passed in stays the caller's
  // to close.
  reg::CloseKey(vex);
  EXPECT_FALSE(KeyExists(Hive::kUser, "Tree"));
  EXPECT_TRUE(KeyExists(Hive::kUser, "TreeSibling"));
}

TEST_F(KeyTreeTest, EnsureKeyCreatesOnceAndKeepsWhatIsThere) {
  EXPECT_TRUE(SettingsEnsureKey(ScopeMachine, "Logs\\New"));
  // The class is given only by the CreateKey branch of SettingsOpen, so it proves that this call
  // made the key.
  EXPECT_EQ(KeyClass(Hive::kMachine, "Logs\\New"), "GUI Settings");
  EXPECT_FALSE(KeyExists(Hive::kUser, "Logs\\New"));

  Plant(Hive::kUser, "Kept", "V", reg::kDword, {2, 0, 0, 0});
  EXPECT_TRUE(SettingsEnsureKey(ScopeUser, "Kept"));
  // The key opens at the first try, so creation is skipped and its value stays.
  EXPECT_EQ(Raw(Hive::kUser, "Kept", "V"), (RawValue{reg::kDword, {2, 0, 0, 0}}));
}

TEST_F(KeyTreeTest, DeleteValueRemovesTheUsersOwnAndUncoversTheDefault) {
  Plant(Hive::kUser, "Del", "V", reg::kDword, {2, 0, 0, 0});
  Plant(Hive::kDefaultProfile, "Del", "V", reg::kDword, {3, 0, 0, 0});

  EXPECT_TRUE(SettingsDeleteValue(ScopeUser, "Del", "V"));
  EXPECT_FALSE(Raw(Hive::kUser, "Del", "V").has_value());
  // The user's key is still there but no longer has V, so the read falls back to the default
  // profile's 3; the default argument 0 would show that the fallback had failed.
  EXPECT_EQ(SettingsReadNumber(ScopeUser, "Del", "V", 0), 3u);
  EXPECT_FALSE(SettingsDeleteValue(ScopeUser, "Del", "V"));  // the default profile's copy is not the user's
  EXPECT_TRUE(Raw(Hive::kDefaultProfile, "Del", "V").has_value());
}

}  // namespace
}  // namespace kestrel::settings::test
