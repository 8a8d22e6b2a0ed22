/*
 * Turns the kernel's socket list into fixed-size records and running traffic totals. Size,
 * CopyRecords and Totals take the mutex, let RefreshLocked bring the table up to date, and then
 * read records_ or totals_. A refresh matches each listed socket by key against entries_, which
 * carries the start time, the last byte counters and the program from one refresh to the next,
 * while the records are rebuilt from nothing. Size and CopyRecords lock separately, so the table
 * may change between the two calls.
 */
#include "vexdrv/connection_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "device/wire_format.h"
#include "vexdrv/file_time.h"
#include "vexdrv/socket_owner.h"

namespace kestrel::vexdrv {
namespace {

std::string MachineOwnerOf(const SocketEndpoint& endpoint) {
  const SocketTable table = endpoint.protocol == kProtocolTcp ? SocketTable::kTcp : SocketTable::kUdp;
  return FindSocketOwner(table, endpoint.local_address, endpoint.local_port, endpoint.remote_address,
                         endpoint.remote_port)
      .program;
}

bool IsListener(const SocketEndpoint& endpoint) {
  return RecordStateOf(endpoint.protocol, endpoint.kernel_state) == kStateListening;
}

// The length of the longest prefix of text, at most limit bytes, that ends
// on a UTF-8 character boundary.
std::size_t CutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back. With limit 5 and "abcdé" (6 bytes, é at 4 and 5),
  // text[5] is a continuation byte and text[4] a lead byte, so the result is 4.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::uint32_t RecordStateOf(std::uint32_t protocol, std::uint32_t kernel_state) {
  // A UDP socket has no handshake: the kernel marks it established once it has a fixed peer, and
  // any other state counts as listening.
  if (protocol == kProtocolUdp) return kernel_state == TCP_ESTABLISHED ? kStateConnected : kStateListening;
  switch (kernel_state) {
    case TCP_LISTEN:
      return kStateListening;
    case TCP_SYN_SENT:
    case TCP_SYN_RECV:
      return kStateConnecting;
    case TCP_ESTABLISHED:
      return kStateConnected;
    // The closing states, such as TCP_FIN_WAIT1 or TCP_TIME_WAIT, end up here.
    default:
      return kStateNone;
  }
}

std::uint32_t DirectionOf(const SocketEndpoint& endpoint, bool accepted) {
  return IsListener(endpoint) || accepted ? kDirectionInbound : kDirectionOutbound;
}

ConnectionTableRecord BuildRecord(const SocketEndpoint& endpoint, std::uint32_t direction, std::uint64_t start_time,
                                  std::uint64_t now, const std::string& program) {
  ConnectionTableRecord record{};
  record.start_time = start_time;
  record.latest_time = now;
  record.remote_port = endpoint.remote_port;
  record.remote_address = endpoint.remote_address;
  record.local_port = endpoint.local_port;
  record.local_address = endpoint.local_address;
  record.bytes_received = static_cast<std::uint32_t>(endpoint.bytes_received);
  record.bytes_sent = static_cast<std::uint32_t>(endpoint.bytes_sent);
  record.direction = direction;
  record.protocol = endpoint.protocol;
  record.state = RecordStateOf(endpoint.protocol, endpoint.kernel_state);
  // The record starts zeroed and the copy leaves the last byte of the field alone, so the path
  // stays zero-terminated even when it is cut.
  std::memcpy(record.program, program.data(), CutAtCharacter(program, kProgramPathSize - 1));
  return record;
}

// The division rounds down, so a full table still consists of whole records.
const std::size_t ConnectionTable::kMaxRecords = device::kMaxOutputSize / sizeof(ConnectionTableRecord);

ConnectionTable::ConnectionTable()
    : ConnectionTable(ListSockets, MachineOwnerOf, FileTimeNow, kDefaultMinInterval) {}

ConnectionTable::ConnectionTable(SocketLister lister, OwnerLookup owners, Clock clock, std::uint64_t min_interval)
    : lister_(std::move(lister)), owners_(std::move(owners)), clock_(std::move(clock)), min_interval_(min_interval) {}

void ConnectionTable::RefreshLocked() {
  const std::uint64_t now = clock_();
  // The subtraction is unsigned: if the clock is set back, say from 100 to 90, the difference
  // wraps to a huge number and the table refreshes instead of waiting for the clock to catch up.
  if (tried_ && now - tried_at_ < min_interval_) return;
  // Failed listings are limited to the same pace.
  tried_ = true;
  tried_at_ = now;
  std::vector<SocketEndpoint> sockets;
  // A failed listing keeps the last table: the sockets did not go away.
  if (!lister_(&sockets)) return;
  // Stays true through failed listings, so the byte baseline comes from the first listing that
  // succeeds.
  const bool first_refresh = !refreshed_;
  refreshed_ = true;

  // Listeners are gathered in a pass of their own because a connection may come before its
  // listener in the list.
  std::set<std::pair<std::uint32_t, std::uint16_t>> listeners;
  for (const SocketEndpoint& socket : sockets)
    if (socket.protocol == kProtocolTcp && IsListener(socket))
      listeners.emplace(socket.local_address, socket.local_port);

  // Holds the endpoints of this listing and replaces entries_ at the end, which drops sockets that
  // have gone.
  std::map<Key, Entry> seen;
  std::size_t lookups = 0;
  records_.clear();
  records_.reserve(sockets.size());
  TrafficTotals totals = totals_;
  totals.tcp_connections = totals.tcp_listeners = totals.udp_endpoints = 0;
  for (const SocketEndpoint& socket : sockets) {
    // The inode tells apart two sockets that use the same addresses and ports one after the other;
    // the later one gets its own entry and start time.
    const Key key{socket.protocol, socket.local_address, socket.local_port, socket.remote_address, socket.remote_port,
                  socket.inode};
    auto known = entries_.find(key);
    const bool is_new = known == entries_.end();
    Entry entry = is_new ? Entry{} : std::move(known->second);
    const bool is_tcp = socket.protocol == kProtocolTcp;
    if (is_new) {
      entry.start_time = now;
      if (!is_tcp)
        ++totals.udp_endpoints_seen;
      else if (!IsListener(socket))
        ++totals.tcp_connections_seen;
      // Taking the present counters as the baseline makes the first difference zero. A socket at
      // 5000 bytes now and 5600 at the next refresh adds 600. A socket that appears after the
      // first refresh keeps a baseline of 0, so its whole count is added.
      if (first_refresh) {
        entry.bytes_received = socket.bytes_received;
        entry.bytes_sent = socket.bytes_sent;
      }
    }
    // Counters of a socket never go back; a smaller one is a new socket
    // that reuses the key.
    const std::uint64_t received = socket.bytes_received >= entry.bytes_received ? socket.bytes_received - entry.bytes_received
                                                                                  : socket.bytes_received;
    const std::uint64_t sent =
        socket.bytes_sent >= entry.bytes_sent ? socket.bytes_sent - entry.bytes_sent : socket.bytes_sent;
    (is_tcp ? tcp_received_ : udp_received_) += received;
    (is_tcp ? tcp_sent_ : udp_sent_) += sent;
    entry.bytes_received = socket.bytes_received;
    entry.bytes_sent = socket.bytes_sent;
    // An endpoint beyond the limit shows an empty program and gets its turn in a later refresh:
    // 100 new endpoints take four. An empty answer also sets owner_known, so it is not asked for
    // again.
    if (!entry.owner_known && lookups < kOwnerLookupsPerRefresh) {
      ++lookups;
      entry.program = owners_(socket);
      entry.owner_known = true;
    }
    if (!is_tcp)
      ++totals.udp_endpoints;
    else if (IsListener(socket))
      ++totals.tcp_listeners;
    else
      ++totals.tcp_connections;
    const bool accepted = is_tcp && !IsListener(socket) &&
                          (listeners.count({socket.local_address, socket.local_port}) > 0 ||
                           listeners.count({0, socket.local_port}) > 0);
    if (records_.size() < kMaxRecords)
      records_.push_back(BuildRecord(socket, DirectionOf(socket, accepted), entry.start_time, now, entry.program));
    seen.insert_or_assign(key, std::move(entry));
  }
  entries_ = std::move(seen);
  // The sums run in 64 bits and the totals carry their low 32 bits, so a sum of 4294967300 is
  // reported as 4.
  totals.tcp_bytes_received = static_cast<std::uint32_t>(tcp_received_);
  totals.tcp_bytes_sent = static_cast<std::uint32_t>(tcp_sent_);
  totals.udp_bytes_received = static_cast<std::uint32_t>(udp_received_);
  totals.udp_bytes_sent = static_cast<std::uint32_t>(udp_sent_);
  totals_ = totals;
}

ConnectionTableSize ConnectionTable::Size() {
  const std::lock_guard lock(mutex_);
  RefreshLocked();
  const auto count = static_cast<std::uint32_t>(records_.size());
  return {count, sizeof(ConnectionTableRecord), count * static_cast<std::uint32_t>(sizeof(ConnectionTableRecord))};
}

std::uint32_t ConnectionTable::CopyRecords(void* output, std::uint32_t output_size) {
  const std::lock_guard lock(mutex_);
  RefreshLocked();
  // The division drops a partial record at the end of the buffer. When no record fits or the table
  // is empty, output is not touched and the result is 0.
  const std::size_t count = std::min<std::size_t>(records_.size(), output_size / sizeof(ConnectionTableRecord));
  const std::size_t bytes = count * sizeof(ConnectionTableRecord);
  if (bytes > 0) std::memcpy(output, records_.data(), bytes);
  return static_cast<std::uint32_t>(bytes);
}

TrafficTotals ConnectionTable::Totals() {
  const std::lock_guard lock(mutex_);
  RefreshLocked();
  return totals_;
}

}  // namespace kestrel::vexdrv
