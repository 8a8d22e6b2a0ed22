// The records of notice 10011: numbered names, localhost last, names cut
// whole at the record's limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "alerts/host_addresses.h"

namespace kestrel::vexlog {
namespace {

// Reads back the fixed-size records that pair an address with a host name: the address in the
// first four bytes, four zero bytes, then the name. The two helpers pick out address and name so
// that the tests can check numbering, order and cutting.
std::uint32_t AddressOf(const std::array<std::uint8_t, kHostNameRecordSize>& record) {
  std::uint32_t address = 0;
  std::memcpy(&address, record.data(), sizeof(address));
  return address;
}

std::string NameOf(const std::array<std::uint8_t, kHostNameRecordSize>& record) {
  const char* name = reinterpret_cast<const char*>(record.data() + kHostNameOffset);
  return std::string(name, strnlen(name, kHostNameLimit));
}

TEST(HostAddresses, EachAddressWithItsNumberedNameThenLocalhost) {
  // inet_addr gives network byte order, and the records must hold those bytes unchanged.
  const std::vector<std::uint32_t> addresses = {inet_addr("192.0.2.7"), inet_addr("10.1.1.1"), inet_addr("10.2.2.2")};
  const auto records = HostNameRecords(addresses, "kite");
  ASSERT_EQ(records.size(), 4u);
  const char* const names[] = {"kite", "kite-i1", "kite-i2", "localhost"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(NameOf(records[i]), names[i]);
    EXPECT_EQ(AddressOf(records[i]), i < 3 ? addresses[i] : inet_addr("127.0.0.1"));
    // Starts at 1 so that the zero can only come from the record.
    std::uint32_t zero = 1;
    std::memcpy(&zero, records[i].data() + 4, 4);
    EXPECT_EQ(zero, 0u);
  }
  EXPECT_EQ(HostNameRecords({}, "kite").size(), 1u) << "localhost alone";
}

TEST(HostAddresses, ALongNameIsCutWithoutSplittingACharacter) {
  // 127 bytes of name fit before the NUL. Cutting there would keep only the first half of the
  // character, so the name ends at 126; plain letters fill all 127.
  const std::string name = std::string(126, 'n') + "\xC3\xA9" + "tail";  // the two-byte character spans 126..127
  const auto record = HostNameRecord(1, name);
  EXPECT_EQ(NameOf(record), std::string(126, 'n'));
  EXPECT_EQ(record[kHostNameOffset + kHostNameLimit - 1], 0) << "always NUL-terminated";
  EXPECT_EQ(NameOf(HostNameRecord(1, std::string(200, 'm'))), std::string(127, 'm'));
}

}  // namespace
}  // namespace kestrel::vexlog
