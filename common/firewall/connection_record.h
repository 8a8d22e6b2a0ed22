// A connection as the firewall's questions, its rule test and its callers
// describe it: 284 bytes, little-endian words.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::fwfilter {

inline constexpr std::uint32_t kConnectionRecordSize = 284;
inline constexpr std::size_t kConnectionPathSize = 256;
// "N/A" in the path marks a communication without an application.
inline constexpr const char* kNoApplication = "N/A";

struct ConnectionRecord {
  std::uint32_t size;                  // 0: always 284
  char path[kConnectionPathSize];      // 4: the program's executable, zero-terminated; empty = unknown
  std::uint32_t protocol;              // 260: 1 ICMP, 6 TCP, 17 UDP
  std::uint32_t direction;             // 264: 1 outbound, 2 inbound
  std::uint32_t local_address;         // 268: octets in transmission order from the lowest byte
  std::uint32_t local_port;            // 272: host order; inbound ICMP: the type
  std::uint32_t remote_address;        // 276: as local_address
  std::uint32_t remote_port;           // 280: host order; outbound ICMP: the type
};
static_assert(sizeof(ConnectionRecord) == kConnectionRecordSize);
static_assert(offsetof(ConnectionRecord, path) == 4);
static_assert(offsetof(ConnectionRecord, protocol) == 260);
static_assert(offsetof(ConnectionRecord, remote_port) == 280);

// The rule test's answer (12 bytes): word 1 the verdict, word 2 the
// position of the deciding rule in RuleNumber order.
inline constexpr std::uint32_t kRuleTestBlocked = 1;
inline constexpr std::uint32_t kRuleTestPermitted = 2;
inline constexpr std::uint32_t kRuleTestImplicit = 0xFFFFFFFF;
struct RuleTestAnswer {
  std::uint32_t unused;
  std::uint32_t verdict;
  std::uint32_t position;
};
static_assert(sizeof(RuleTestAnswer) == 12);

}  // namespace kestrel::fwfilter
