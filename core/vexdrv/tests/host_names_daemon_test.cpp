// The host-name table of a running vexdrv: learned through 0x8301220B,
// answered by 0x85052007 (as the event reader asks) and 0x8505200B.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "read/host_names.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"
#include "vexdrv/host_name_codes.h"
#include "vexdrv/testing/core_harness.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

bool Learn(const std::string& address, const std::string& name, std::size_t size = kLearnRecordSize) {
  // The buffer is made large enough for the whole name even when size is smaller, so the copies
  // stay inside it. Only the resize below cuts the record to the length under test. The zero fill
  // ends a name shorter than its field.
  std::vector<std::uint8_t> record(std::max<std::size_t>(size, kLearnNameOffset + name.size()), 0);
  const std::uint32_t a = Ipv4(address);
  std::memcpy(record.data(), &a, sizeof(a));
  std::memcpy(record.data() + kLearnNameOffset, name.data(), name.size());
  record.resize(size);
  return driver::DriverRequest(driver::kCodeLearnHostName, record.data(), static_cast<std::uint32_t>(size), nullptr,
                               0, nullptr);
}

std::string NameOf(const std::string& address) {
  const std::uint32_t a = Ipv4(address);
  std::array<std::byte, 4> bytes;
  std::memcpy(bytes.data(), &a, sizeof(a));
  char name[256];
  // The string is built from the returned length, so the buffer needs no initial value; a length
  // of 0 gives the empty name the tests expect for an unknown address.
  const std::size_t length = eventlog::HostNameOfAddress(bytes, name);
  return std::string(name, length);
}

std::vector<std::uint32_t> AddressesOf(const std::string& name) {
  std::uint32_t addresses[kMaxAddresses] = {};
  std::uint32_t returned = 0;
  // The name is sent with its terminating zero, hence size() + 1. A failed request gives an empty
  // list.
  if (!driver::DriverRequest(driver::kCodeAddressesOfHostName, name.c_str(), static_cast<std::uint32_t>(name.size() + 1),
                             addresses, sizeof(addresses), &returned))
    return {};
  // For this code, returned counts addresses, not bytes. The clamp keeps the copy inside the array
  // if the count is larger than the room given.
  return std::vector<std::uint32_t>(addresses, addresses + std::min<std::uint32_t>(returned, kMaxAddresses));
}

TEST(HostNamesDaemon, LearnsAndAnswersNamesAndAddresses) {
  kestrel::test::TempRoot root;
  // Drops a connection left from an earlier test, so that the requests below go to the daemon
  // started here.
  driver::DriverClose();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.Start(root.path(), {"--proxy", "off"}));

  // Before anything is learned, both directions answer with nothing.
  EXPECT_EQ(NameOf("10.0.0.1"), "");
  EXPECT_TRUE(AddressesOf("www.three.test").empty());
  struct LearnCase {
    const char* address;
    std::string name;
    std::size_t size;
    bool learned;
  } learns[] = {
      {"10.0.0.1", "www.three.test", kLearnRecordSize, true},
      {"10.0.0.2", "www.three.test", kLearnRecordSize, true},
      {"10.0.0.3", "WWW.Three.test", kLearnRecordSize, true},
      {"10.0.0.9", "nine.test", kLearnRecordSize, true},
      {"10.0.0.9", "renamed.test", kLearnRecordSize, true},
      {"10.0.0.4", "short.test", kLearnRecordSize - 1, false},
      {"10.0.0.5", std::string(kLearnNameSize, 'x'), kLearnRecordSize, false},
  };
  for (const LearnCase& c : learns) EXPECT_EQ(Learn(c.address, c.name, c.size), c.learned) << c.address;

  struct NameCase {
    const char* address;
    const char* name;
  } names[] = {{"10.0.0.1", "www.three.test"}, {"10.0.0.3", "WWW.Three.test"}, {"10.0.0.9", "renamed.test"},
               {"10.0.0.4", ""}, {"10.0.0.5", ""}};
  for (const NameCase& c : names) EXPECT_EQ(NameOf(c.address), c.name) << c.address;

  EXPECT_EQ(AddressesOf("www.three.test"),
            (std::vector<std::uint32_t>{Ipv4("10.0.0.3"), Ipv4("10.0.0.2"), Ipv4("10.0.0.1")}));
  // Its only address moved to renamed.test.
  EXPECT_TRUE(AddressesOf("nine.test").empty());
  EXPECT_EQ(AddressesOf("renamed.test"), std::vector<std::uint32_t>{Ipv4("10.0.0.9")});

  driver::DriverClose();
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  // Closes this process's registry files before the temporary root goes out of scope.
  reg::CloseAllHives();
}

}  // namespace
}  // namespace kestrel::vexdrv::test
