/*
 * Checks that a pid file admits one InstanceLock at a time, holds the owner's pid while taken, and
 * is refused when it is a symbolic link or belongs to another account.
 */
#include "vexdrv/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/root.h"
#include "testsupport/file_text.h"
#include "testsupport/temp_root.h"

namespace kestrel::vexdrv {
namespace {

TEST(InstanceLock, OneHolderAtATimeWithItsPid) {
  test::TempRoot root;
  const std::filesystem::path file = root::RunDir() / "vexdrv.pid";
  InstanceLock first, second;
  ASSERT_EQ(first.Acquire(file), err::kSuccess);
  EXPECT_EQ(kestrel::test::FileText(file), std::to_string(getpid()) + "\n");
  EXPECT_EQ(second.Acquire(file), err::kAlreadyExists);
  EXPECT_EQ(kestrel::test::FileText(file), std::to_string(getpid()) + "\n") << "a refused taker leaves the file alone";

  // Release empties the file but leaves it in place, and the second lock can then take the same
  // path.
  first.Release();
  EXPECT_EQ(kestrel::test::FileText(file), "");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(second.Acquire(file), err::kSuccess);
}

TEST(InstanceLock, RefusesPlantedFiles) {
  test::TempRoot root;
  const std::filesystem::path target = root.path() / "precious";
  std::ofstream(target) << "keep";
  const std::filesystem::path link = root::RunDir() / "vexdrv.pid";
  std::filesystem::create_symlink(target, link);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(link), err::kAccessDenied);
  // Following the link would have overwritten the target with a pid, so its text must be
  // unchanged.
  EXPECT_EQ(kestrel::test::FileText(target), "keep");

  if (geteuid() != 0) return;  // only root can plant a file of another account
  const std::filesystem::path foreign = root::RunDir() / "foreign.pid";
  std::ofstream(foreign) << "";
  // Any owner other than the running account will do; this id is not root's.
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(lock.Acquire(foreign), err::kAccessDenied);
}

}  // namespace
}  // namespace kestrel::vexdrv
