/*
 * Checks which access each attribute set carries, how null arguments are treated, and that the
 * administrator answer depends on the account that asks. The first test needs no particular
 * account; the second needs root for its last step, because it has to become another user.
 */
#include "security/security_attributes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "security/tests/run_as.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog {
namespace {

// The three key functions share one signature, so a table of function pointers puts them through
// the same checks: contents, release and a null output.
TEST(SecurityAttributes, EachSetSaysWhatItGuardsGets) {
  using Create = err::Status (*)(SecurityAttributes**);
  struct Case {
    const char* name;
    Create create;
  };
  const Case cases[] = {{"admin", CreateAdminSecurityAttributes},
                        {"key modify", CreateKeyModifyAdminSecurityAttributes},
                        {"user", CreateUserSecurityAttributes}};
  for (const Case& c : cases) {
    SecurityAttributes* set = nullptr;
    ASSERT_EQ(c.create(&set), err::kSuccess) << c.name;
    ASSERT_NE(set, nullptr) << c.name;
    EXPECT_EQ(set->file_access, security::Access::kAdministratorOnly) << c.name;
    EXPECT_EQ(set->object_security, obj::Security::kDefault) << c.name;
    EXPECT_EQ(FreeSecurityAttributes(set), err::kSuccess);
    EXPECT_EQ(c.create(nullptr), err::kInvalidParameter) << c.name;
  }

  SecurityAttributes* all = GetAllAccess();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->file_access, security::Access::kAllAccess);
  EXPECT_EQ(ObjectSecurityOf(all), obj::Security::kAllAccess);
  FreeAllAccess(all);

  EXPECT_EQ(ObjectSecurityOf(nullptr), obj::Security::kDefault) << "no set: the creator's default";
  EXPECT_EQ(FreeSecurityAttributes(nullptr), err::kSuccess);
}

TEST(SecurityAttributes, AdministratorFollowsTheRootsOwner) {
  kestrel::test::TempRoot root;
  EXPECT_EQ(IsSecuritySupported(), 1);
  EXPECT_EQ(IsAdministrator(), 1) << "the root's owner runs this test";
  // Only root can switch accounts. For others the test is reported as skipped here, after the
  // checks above have already run.
  if (geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  security::Identity nobody;
  nobody.uid = kestrel::test::kNobody;
  nobody.gid = kestrel::test::kNobody;
  // The same question asked as an account that does not own the root must give 0.
  EXPECT_EQ(kestrel::test::RunAs(nobody, [] { return IsAdministrator(); }), 0);
}

}  // namespace
}  // namespace kestrel::eventlog
