// The records of the connection table (0x830121EF), its size answer
// (0x830121F3) and the traffic totals (0x830121F7), little-endian as they
// cross the control device.
//
// ConnectionTableRecord, 308 bytes:
//   0   u64   start time, FILETIME: when the table first saw the endpoint
//   8   u64   time of the refresh that produced the record (FILETIME)
//   16  u16   remote port, host order (0 without a remote end)
//   20  u32   remote IPv4 address, network order
//   24  u16   local port, host order
//   28  u32   local IPv4 address, network order
//   32  u32   bytes received       36  u32  bytes sent
//   40  u32   direction (kDirection*)
//   44  u32   protocol: 6 TCP, 17 UDP
//   48  u32   state (kState*)
//   52  char[256]  path of the owning program, zero-terminated, empty when unknown
//
// ConnectionTableSize, 12 bytes: record count, record size, table bytes.
//
// TrafficTotals, nine u32 (the dashboard sums the last three):
//   tcp/udp bytes received and sent since the daemon started, TCP
//   connections and UDP endpoints first seen since then, then the current
//   TCP connections (not listening), TCP listeners and UDP endpoints.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::vexdrv {

inline constexpr std::uint32_t kDirectionOutbound = 1;
inline constexpr std::uint32_t kDirectionInbound = 2;
inline constexpr std::uint32_t kDirectionEither = 3;

inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;

inline constexpr std::uint32_t kStateNone = 0;  // closing: shown without a state
inline constexpr std::uint32_t kStateListening = 2;
inline constexpr std::uint32_t kStateConnecting = 3;
inline constexpr std::uint32_t kStateConnected = 5;

inline constexpr std::size_t kProgramPathSize = 256;

// 4-byte packing: the records follow each other every 308 bytes.
#pragma pack(push, 4)
struct ConnectionTableRecord {
  std::uint64_t start_time;
  std::uint64_t latest_time;
  std::uint16_t remote_port;
  std::uint8_t pad0[2];
  std::uint32_t remote_address;
  std::uint16_t local_port;
  std::uint8_t pad1[2];
  std::uint32_t local_address;
  std::uint32_t bytes_received;
  std::uint32_t bytes_sent;
  std::uint32_t direction;
  std::uint32_t protocol;
  std::uint32_t state;
  char program[kProgramPathSize];
};
#pragma pack(pop)

static_assert(sizeof(ConnectionTableRecord) == 308);
static_assert(offsetof(ConnectionTableRecord, latest_time) == 8);
static_assert(offsetof(ConnectionTableRecord, remote_port) == 16);
static_assert(offsetof(ConnectionTableRecord, remote_address) == 20);
static_assert(offsetof(ConnectionTableRecord, local_port) == 24);
static_assert(offsetof(ConnectionTableRecord, local_address) == 28);
static_assert(offsetof(ConnectionTableRecord, bytes_received) == 32);
static_assert(offsetof(ConnectionTableRecord, bytes_sent) == 36);
static_assert(offsetof(ConnectionTableRecord, direction) == 40);
static_assert(offsetof(ConnectionTableRecord, protocol) == 44);
static_assert(offsetof(ConnectionTableRecord, state) == 48);
static_assert(offsetof(ConnectionTableRecord, program) == 52);

struct ConnectionTableSize {
  std::uint32_t record_count;
  std::uint32_t record_size;
  std::uint32_t table_bytes;
};
static_assert(sizeof(ConnectionTableSize) == 12);

struct TrafficTotals {
  std::uint32_t tcp_bytes_received;
  std::uint32_t tcp_bytes_sent;
  std::uint32_t udp_bytes_received;
  std::uint32_t udp_bytes_sent;
  std::uint32_t tcp_connections_seen;
  std::uint32_t udp_endpoints_seen;
  std::uint32_t tcp_connections;
  std::uint32_t tcp_listeners;
  std::uint32_t udp_endpoints;
};
static_assert(sizeof(TrafficTotals) == 36);
static_assert(offsetof(TrafficTotals, tcp_connections) == 24);

}  // namespace kestrel::vexdrv
