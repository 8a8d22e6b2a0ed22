/*
 * Checks modes and groups on real files and folders under a temporary root. The starting mode
 * differs from the expected ones, so a call that does nothing fails. Without root privileges the
 * group is compared with the one the root folder already has.
 */
#include "security/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/temp_root.h"

namespace kestrel::security {
namespace {

struct AccessCase {
  const char* name;
  Access access;
  bool directory;
  mode_t mode;
};

// Permission bits without the file type; 0 on failure, which matches no mode expected here.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

gid_t GroupOf(const std::filesystem::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

TEST(ApplyAccess, SetsModeAndAdministratorGroup) {
  const AccessCase cases[] = {
      {"file, all access", Access::kAllAccess, false, 0666},
      {"folder, all access", Access::kAllAccess, true, 0777},
      {"file, administrators", Access::kAdministratorOnly, false, 0660},
      {"folder, administrators", Access::kAdministratorOnly, true, 0770},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    // A root group other than the objects' own shows that the group is set, not kept.
    const bool can_chown = geteuid() == 0;
    const gid_t root_group = can_chown ? 4848 : GroupOf(root.path());
    if (can_chown) {
      ASSERT_EQ(chown(root.path().c_str(), 0, root_group), 0);
    }

    std::filesystem::path target = root.path() / "object";
    if (c.directory) {
      ASSERT_TRUE(std::filesystem::create_directory(target));
    } else {
      std::ofstream(target) << "x";
    }
    // 0600 is none of the four expected modes, and setting it explicitly takes the umask out of
    // play.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const gid_t before = GroupOf(target);

    ASSERT_TRUE(ApplyAccess(target, c.access)) << c.name;
    EXPECT_EQ(ModeOf(target), c.mode) << c.name;
    EXPECT_EQ(ModeFor(c.access, c.directory), c.mode) << c.name;
    const gid_t expected_group = c.access == Access::kAdministratorOnly ? root_group : before;
    EXPECT_EQ(GroupOf(target), expected_group) << c.name;
  }
}

TEST(ApplyAccess, FailsWithoutObjectOrRoot) {
  test::TempRoot root;
  // kAllAccess does not consult the root folder, so the missing object alone causes this failure.
  EXPECT_FALSE(ApplyAccess(root.path() / "absent", Access::kAllAccess));

  std::filesystem::path target = root.path() / "file";
  std::ofstream(target) << "x";
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::filesystem::remove_all(root.path() / "run");
  // Renaming the folder leaves the configured root path pointing at nothing while the file lives
  // on.
  std::filesystem::path moved = root.path().string() + "-moved";
  std::filesystem::rename(root.path(), moved);
  // The object exists but the root whose group it should take does not.
  EXPECT_FALSE(ApplyAccess(moved / "file", Access::kAdministratorOnly));
  // The root is looked up before any change, so the mode is untouched.
  EXPECT_EQ(ModeOf(moved / "file"), 0600u);
  // Back in place for TempRoot's destructor, which removes the folder by its first name.
  std::filesystem::rename(moved, root.path());
}

}  // namespace
}  // namespace kestrel::security
