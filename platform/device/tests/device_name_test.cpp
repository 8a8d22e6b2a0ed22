/*
 * Checks which device names become socket paths under the run folder and which give an empty path.
 */
#include "device/device_name.h"

#include <gtest/gtest.h>

#include "base/root.h"
#include "testsupport/temp_root.h"

namespace kestrel::device {
namespace {

TEST(DeviceSocketPath, MapsDeviceNamesIntoTheRunFolderOnly) {
  test::TempRoot root;
  struct Case {
    const char* name;
    const char* file;  // nullptr: refused
  };
  const Case cases[] = {
      {"\\\\.\\Vexdrv", "vexdrv.sock"},
      {"\\\\.\\VEXDRV", "vexdrv.sock"},
      {"\\\\.\\ip_gate2", "ip_gate2.sock"},
      {"\\\\.\\", nullptr},
      {"Vexdrv", nullptr},
      {"\\\\.\\..\\x", nullptr},
      {"\\\\.\\a/b", nullptr},
      {"\\\\.\\a.sock", nullptr},
      {"\\\\?\\Vexdrv", nullptr},
  };
  for (const auto& c : cases) {
    std::filesystem::path expected = c.file ? root::RunDir() / c.file : std::filesystem::path();
    EXPECT_EQ(DeviceSocketPath(c.name), expected) << c.name;
  }
  // The limit is 64 characters after the prefix: 65 are refused, 64 pass.
  EXPECT_TRUE(DeviceSocketPath("\\\\.\\" + std::string(65, 'a')).empty());
  EXPECT_FALSE(DeviceSocketPath("\\\\.\\" + std::string(64, 'a')).empty());
}

}  // namespace
}  // namespace kestrel::device
