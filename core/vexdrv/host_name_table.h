// The host-name table: IPv4 addresses and the names they were learned
// under, from the names the core resolves itself and from user mode
// (0x8301220B). Read by service 0xB0 and the codes of device type 0x8505.
//
// Bounded at kCapacity addresses; learning one more evicts the address
// learned (or relearned) longest ago. An address has one name: learning it
// again under another name replaces the old one. A name may have several
// addresses. Names compare ignoring ASCII case, as host names do. Names that
// are empty, hold a zero byte or are longer than kNameLimit bytes are not
// learned.
//
// Every call may come from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrel::vexdrv {

class HostNameTable {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // Fits service 0xB0's 256-byte buffer with its zero.
  static constexpr std::size_t kNameLimit = 255;

  // Addresses are in network order in memory. False when the name is not
  // one to learn (see above).
  bool Learn(std::uint32_t address, std::string_view name);

  // The name of the address; empty when unknown.
  std::string NameOf(std::uint32_t address) const;

  // The addresses of the name, the latest learned first, at most out.size()
  // of them; the count stored.
  std::size_t AddressesOf(std::string_view name, std::span<std::uint32_t> out) const;

  std::size_t size() const;

 private:
  struct Entry {
    std::uint32_t address;
    std::string name;
  };

  mutable std::mutex lock_;
  std::list<Entry> entries_;  // the latest learned first
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> by_address_;
};

}  // namespace kestrel::vexdrv
