// The statistics of the HTTP filter, returned as they stand (60 bytes) by
// the statistics control code and read by the dashboard. Counters 8 and 9
// are gauges that the reset code leaves alone. Every word is changed with
// the interlocked operations, so a reader gets each counter whole.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::pagesift {

struct HttpCounters {
  std::uint32_t TotalPackets;      // 0: received blocks queued
  std::uint32_t TotalBytes;        // 1: bytes of those blocks
  std::uint32_t CookiesBlocked;    // 2
  std::uint32_t ImagesBlocked;     // 3
  std::uint32_t ReferBlocked;      // 4
  std::uint32_t ImagesReceived;    // 5
  std::uint32_t CookiesPermitted;  // 6
  std::uint32_t LinksBlocked;      // 7
  std::uint32_t OpenConnections;   // 8: gauge, HttpScbs in existence
  std::uint32_t PacketsHeld;       // 9: gauge, received blocks held now
  std::uint32_t ReferPermitted;    // 10
  std::uint32_t AgentBlocked;      // 11
  std::uint32_t AgentPermitted;    // 12
  std::uint32_t FromBlocked;       // 13
  std::uint32_t FromPermitted;     // 14
};

inline constexpr std::size_t kCounterCount = 15;
static_assert(sizeof(HttpCounters) == 60);
static_assert(offsetof(HttpCounters, OpenConnections) == 8 * 4 && offsetof(HttpCounters, PacketsHeld) == 9 * 4);
static_assert(offsetof(HttpCounters, FromPermitted) == 14 * 4);

}  // namespace kestrel::pagesift
