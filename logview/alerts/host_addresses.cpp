/*
 * Builds fixed-size records that pair an IPv4 address with a host name and sends them to a device,
 * one request each. The machine's name is resolved to its distinct addresses, these become
 * numbered records, and a loopback record follows them. If the name cannot be read nothing is
 * sent; if it does not resolve, the loopback record still goes out.
 */
#include "alerts/host_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driverchannel/control_codes.h"
#include "qtbase/printf_format.h"

namespace kestrel::vexlog {
namespace {

std::vector<std::uint32_t> AddressesOf(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::uint32_t> addresses;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // The cast holds because the hints ask for AF_INET only. s_addr is already in network order,
    // which the record keeps.
    const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

std::array<std::uint8_t, kHostNameRecordSize> HostNameRecord(std::uint32_t address, std::string_view name) {
  std::array<std::uint8_t, kHostNameRecordSize> record{};
  std::memcpy(record.data(), &address, sizeof(address));
  // At most 127 bytes are copied to offset 96, so byte 223, the last, stays zero and ends the
  // name.
  const std::string_view cut = qtbase::CutUtf8(name, kHostNameLimit - 1);
  std::memcpy(record.data() + kHostNameOffset, cut.data(), cut.size());
  return record;
}

std::vector<std::array<std::uint8_t, kHostNameRecordSize>> HostNameRecords(const std::vector<std::uint32_t>& addresses,
                                                                           std::string_view name) {
  std::vector<std::array<std::uint8_t, kHostNameRecordSize>> records;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    std::string numbered(name);
    // Two addresses of "box" become "box" and "box-i1".
    if (i >= 1) numbered += "-i" + std::to_string(i);
    records.push_back(HostNameRecord(addresses[i], numbered));
  }
  records.push_back(HostNameRecord(htonl(INADDR_LOOPBACK), "localhost"));
  return records;
}

void RegisterHostAddresses(AlertDevice& device) {
  // The last byte is withheld from gethostname and stays zero, so a truncated name is still
  // terminated.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return;
  for (const auto& record : HostNameRecords(AddressesOf(name), name))
    device.Request(driver::kCodeLearnHostName, record.data(), kHostNameRecordSize, nullptr, 0, nullptr);
}

}  // namespace kestrel::vexlog
