/*
 * Checks the ControlCode formula against written-out codes, with at least one from every device
 * type, so that a change to either side shows up.
 */
#include "driverchannel/control_codes.h"

#include <gtest/gtest.h>

namespace kestrel::driver {
namespace {

TEST(ControlCode, BuildsTypeFunctionAndMethodNeither) {
  struct Case {
    std::uint16_t type;
    std::uint32_t function;
    std::uint32_t code;
  };
  // The second row, traced: 0x8301 x 65536 is 0x83010000, 0x873 x 4 is 0x21CC, and the final 3
  // gives 0x830121CF.
  const Case cases[] = {
      {kDeviceCore, 0x800, kCodeCoreVersion},
      {kDeviceCore, 0x873, kCodeFiltersPresent},
      {kDeviceCore, 0x876, kCodeSetFilteringEnabled},
      {kDeviceCore, 0x882, kCodeLearnHostName},
      {kDeviceHttpFilter, 0x808, kCodeHttpCookieRule},
      {kDeviceFirewall, 0x806, kCodeFirewallRuleTest},
      {kDeviceHostNames, 0x802, kCodeAddressesOfHostName},
      {kDevicePacketFilter, 0x803, kCodePacketIcmpFilterOn},
  };
  for (const auto& c : cases) EXPECT_EQ(ControlCode(c.type, c.function), c.code) << std::hex << c.code;
}

}  // namespace
}  // namespace kestrel::driver
