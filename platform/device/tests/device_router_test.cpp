#include "device/device_router.h"

#include <gtest/gtest.h>

namespace kestrel::device {
namespace {

DeviceHandler Answering(std::uint32_t count) {
  return [count](std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) {
    *returned = count;
    return true;
  };
}

TEST(DeviceRouter, RoutesByTheHighSixteenBits) {
  DeviceRouter router;
  ASSERT_TRUE(router.Register(0x8301, Answering(1)));
  ASSERT_TRUE(router.Register(0x8501, Answering(2)));
  EXPECT_FALSE(router.Register(0x8301, Answering(3))) << "a type has one handler";

  struct Case {
    std::uint32_t code;
    bool ok;
    std::uint32_t returned;
  };
  const Case cases[] = {
      {0x83012003, true, 1},  {0x830121DB, true, 1},  {0x85012023, true, 2},
      {0x85022007, false, 0}, {0x00008301, false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t returned = 99;
    EXPECT_EQ(router.Dispatch(c.code, nullptr, 0, nullptr, 0, &returned), c.ok) << std::hex << c.code;
    EXPECT_EQ(returned, c.returned) << std::hex << c.code;
  }
}

TEST(DeviceRouter, UnregisteredTypeFailsAndCanBeTakenAgain) {
  DeviceRouter router;
  ASSERT_TRUE(router.Register(0x8501, Answering(5)));
  router.Unregister(0x8501);
  std::uint32_t returned = 0;
  EXPECT_FALSE(router.Dispatch(0x85012003, nullptr, 0, nullptr, 0, &returned));
  ASSERT_TRUE(router.Register(0x8501, Answering(6)));
  EXPECT_TRUE(router.Dispatch(0x85012003, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(returned, 6u);
}

}  // namespace
}  // namespace kestrel::device
