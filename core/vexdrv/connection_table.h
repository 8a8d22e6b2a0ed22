// The connection table that vexdrv serves (connection_record.h): the
// machine's TCP and UDP endpoints with their programs, states, directions,
// start times and byte counts, and the traffic totals since the daemon
// started.
//
// The table is refreshed from the socket list when it is asked for, at most
// once per minimum interval, so that a flood of requests cannot make the
// daemon spin. An endpoint's start time is when the table first saw it (the
// kernel keeps no creation time). Bytes are counted from the kernel's
// socket statistics where it has them (TCP); the bytes that endpoints
// already present at the first refresh had moved are not counted. Owners
// are looked up once per endpoint, a bounded number per refresh.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "vexdrv/connection_record.h"
#include "vexdrv/socket_list.h"

namespace kestrel::vexdrv {

// The record state of a socket in the kernel's state.
std::uint32_t RecordStateOf(std::uint32_t protocol, std::uint32_t kernel_state);

// Listening (or an unconnected UDP socket) and accepted connections are
// inbound, everything else outbound. `accepted`: a TCP listener holds the
// endpoint's local port.
std::uint32_t DirectionOf(const SocketEndpoint& endpoint, bool accepted);

// The record of one endpoint. Counts above 32 bits wrap; a program path
// longer than the field is cut at a character boundary.
ConnectionTableRecord BuildRecord(const SocketEndpoint& endpoint, std::uint32_t direction, std::uint64_t start_time,
                                  std::uint64_t now, const std::string& program);

class ConnectionTable {
 public:
  using SocketLister = std::function<bool(std::vector<SocketEndpoint>*)>;
  using OwnerLookup = std::function<std::string(const SocketEndpoint&)>;
  using Clock = std::function<std::uint64_t()>;  // FILETIME

  static constexpr std::uint64_t kDefaultMinInterval = 2'000'000;  // 200 ms in FILETIME units
  static constexpr std::size_t kOwnerLookupsPerRefresh = 32;
  // As many records as one answer of the control device carries; the
  // totals still count the endpoints beyond.
  static const std::size_t kMaxRecords;

  // The machine's sockets and owners, the system clock.
  ConnectionTable();
  ConnectionTable(SocketLister lister, OwnerLookup owners, Clock clock, std::uint64_t min_interval);

  ConnectionTableSize Size();
  // Copies as many whole records as fit; the bytes written.
  std::uint32_t CopyRecords(void* output, std::uint32_t output_size);
  TrafficTotals Totals();

 private:
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t, std::uint64_t>;
  struct Entry {
    std::uint64_t start_time = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    bool owner_known = false;
    std::string program;
  };

  void RefreshLocked();

  SocketLister lister_;
  OwnerLookup owners_;
  Clock clock_;
  std::uint64_t min_interval_;

  std::mutex mutex_;
  bool tried_ = false;
  std::uint64_t tried_at_ = 0;
  bool refreshed_ = false;
  std::map<Key, Entry> entries_;
  std::vector<ConnectionTableRecord> records_;
  TrafficTotals totals_{};
  std::uint64_t tcp_received_ = 0, tcp_sent_ = 0, udp_received_ = 0, udp_sent_ = 0;
};

}  // namespace kestrel::vexdrv
