/*
 * Checks how socket endpoints become connection records, how sockets are listed, and how a table
 * built from both answers requests. The first tests feed hand-made endpoints to the conversion
 * functions and compare states, directions and raw record bytes. The listing test opens real
 * sockets and looks them up by inode in the output of two sources. The table tests replace the
 * listing, the owner lookup and the clock with members of a fixture, so a test changes the
 * sockets, moves the time past the refresh interval and asks again.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/connection_codes.h"
#include "vexdrv/connection_table.h"
#include "vexdrv/socket_list.h"

namespace kestrel::vexdrv {
namespace {

// The result stays in network byte order, the order in which endpoints carry addresses. Ports, in
// contrast, are passed around in host order.
std::uint32_t Ip(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// Byte counts are not set here; tests that need them assign them on the returned endpoint.
SocketEndpoint Tcp(std::uint32_t state, const char* local, std::uint16_t local_port, const char* remote,
                   std::uint16_t remote_port, std::uint64_t inode) {
  SocketEndpoint endpoint;
  endpoint.protocol = kProtocolTcp;
  endpoint.kernel_state = state;
  endpoint.local_address = Ip(local);
  endpoint.local_port = local_port;
  endpoint.remote_address = Ip(remote);
  endpoint.remote_port = remote_port;
  endpoint.inode = inode;
  return endpoint;
}

// Linux describes UDP sockets with TCP state numbers: a connected one shows as TCP_ESTABLISHED, an
// unconnected one as TCP_CLOSE. The endpoint is therefore built as a TCP one first and gets its
// protocol changed afterwards.
SocketEndpoint Udp(bool connected, std::uint16_t local_port, std::uint64_t inode) {
  SocketEndpoint endpoint = Tcp(connected ? TCP_ESTABLISHED : TCP_CLOSE, "0.0.0.0", local_port,
                                connected ? "10.0.0.9" : "0.0.0.0", connected ? 53 : 0, inode);
  endpoint.protocol = kProtocolUdp;
  return endpoint;
}

// The same kernel state can mean different things per protocol: TCP_CLOSE on UDP is an open socket
// waiting for datagrams and counts as listening. TCP connections that are being shut down map to
// no state at all.
TEST(ConnectionRecordTest, StateOfKernelStates) {
  const struct {
    std::uint32_t protocol, kernel_state, state;
  } cases[] = {
      {kProtocolTcp, TCP_LISTEN, kStateListening},     {kProtocolTcp, TCP_SYN_SENT, kStateConnecting},
      {kProtocolTcp, TCP_SYN_RECV, kStateConnecting},  {kProtocolTcp, TCP_ESTABLISHED, kStateConnected},
      {kProtocolTcp, TCP_FIN_WAIT1, kStateNone},       {kProtocolTcp, TCP_CLOSE_WAIT, kStateNone},
      {kProtocolTcp, TCP_LAST_ACK, kStateNone},        {kProtocolUdp, TCP_ESTABLISHED, kStateConnected},
      {kProtocolUdp, TCP_CLOSE, kStateListening},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordStateOf(c.protocol, c.kernel_state), c.state) << c.protocol << "/" << c.kernel_state;
}

// The endpoint alone cannot tell who opened a TCP connection, so the caller passes that in as the
// accepted flag. Rows two and four are the two ends of one loopback connection, 80 and 40000, and
// must get opposite directions. Listeners and unconnected UDP sockets are inbound without the
// flag.
TEST(ConnectionRecordTest, DirectionOfEndpoints) {
  const struct {
    SocketEndpoint endpoint;
    bool accepted;
    std::uint32_t direction;
  } cases[] = {
      {Tcp(TCP_LISTEN, "0.0.0.0", 80, "0.0.0.0", 0, 1), false, kDirectionInbound},
      {Tcp(TCP_ESTABLISHED, "127.0.0.1", 80, "127.0.0.1", 40000, 2), true, kDirectionInbound},
      {Tcp(TCP_SYN_RECV, "127.0.0.1", 80, "127.0.0.1", 40001, 0), true, kDirectionInbound},
      {Tcp(TCP_ESTABLISHED, "127.0.0.1", 40000, "127.0.0.1", 80, 3), false, kDirectionOutbound},
      {Tcp(TCP_SYN_SENT, "10.0.0.2", 40002, "10.0.0.1", 443, 4), false, kDirectionOutbound},
      {Udp(false, 5353, 5), false, kDirectionInbound},
      {Udp(true, 40003, 6), false, kDirectionOutbound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DirectionOf(c.endpoint, c.accepted), c.direction)
        << c.endpoint.local_port << "->" << c.endpoint.remote_port;
}

// Copies the bytes out instead of dereferencing a cast pointer, because a field of the packed
// record need not be aligned for its type. The caller must choose the T that matches the width of
// the field at that offset.
template <typename T>
T At(const ConnectionTableRecord& record, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(&record) + offset, sizeof value);
  return value;
}

// Readers of the record depend on these byte positions, so the test uses literal offsets rather
// than member names; moving or widening a field has to fail here. The remote end stands before the
// local one, and the program text starts at 52, which leaves 256 of the 308 bytes for it.
TEST(ConnectionRecordTest, FieldsStandAtTheirOffsets) {
  SocketEndpoint endpoint = Tcp(TCP_ESTABLISHED, "192.168.1.2", 40000, "10.1.2.3", 80, 7);
  // Endpoints count in 64 bits, but the record has 32-bit byte counts. The low half is kept rather
  // than a capped maximum.
  endpoint.bytes_received = 0x1'0000'0005ULL;  // wraps to 5
  endpoint.bytes_sent = 1234;
  const ConnectionTableRecord record =
      BuildRecord(endpoint, kDirectionOutbound, 0x0102030405060708ULL, 0x1112131415161718ULL, "/usr/bin/curl");
  EXPECT_EQ(At<std::uint64_t>(record, 0), 0x0102030405060708ULL);
  EXPECT_EQ(At<std::uint64_t>(record, 8), 0x1112131415161718ULL);
  EXPECT_EQ(At<std::uint16_t>(record, 16), 80);
  // The address is compared byte by byte, which gives the same answer on hosts of either byte
  // order. The ports around it are read as host-order numbers.
  const auto* remote = reinterpret_cast<const unsigned char*>(&record) + 20;
  EXPECT_EQ(std::vector<int>(remote, remote + 4), (std::vector<int>{10, 1, 2, 3}));  // network order
  EXPECT_EQ(At<std::uint16_t>(record, 24), 40000);
  const auto* local = reinterpret_cast<const unsigned char*>(&record) + 28;
  EXPECT_EQ(std::vector<int>(local, local + 4), (std::vector<int>{192, 168, 1, 2}));
  EXPECT_EQ(At<std::uint32_t>(record, 32), 5u);
  EXPECT_EQ(At<std::uint32_t>(record, 36), 1234u);
  EXPECT_EQ(At<std::uint32_t>(record, 40), kDirectionOutbound);
  // 6 is the IP protocol number of TCP, written out so that the value in the record is pinned and
  // not just the constant.
  EXPECT_EQ(At<std::uint32_t>(record, 44), 6u);
  EXPECT_EQ(At<std::uint32_t>(record, 48), kStateConnected);
  EXPECT_STREQ(reinterpret_cast<const char*>(&record) + 52, "/usr/bin/curl");
}

// At most 255 bytes are kept, as the last one is needed for the terminator. With 254 letters and a
// two-byte character the limit would fall inside that character, so it is dropped whole and 254
// remain. With 253 letters the character ends exactly at 255 and stays.
TEST(ConnectionRecordTest, LongProgramPathsAreCutAtACharacter) {
  const struct {
    std::string path;
    std::size_t kept;
  } cases[] = {
      {std::string(255, 'a'), 255},
      {std::string(300, 'a'), 255},
      {std::string(254, 'a') + "\xC3\xA9", 254},  // the two-byte character would end at 256
      {std::string(253, 'a') + "\xC3\xA9", 255},
  };
  const SocketEndpoint endpoint = Tcp(TCP_LISTEN, "0.0.0.0", 80, "0.0.0.0", 0, 1);
  for (const auto& c : cases) {
    const ConnectionTableRecord record = BuildRecord(endpoint, kDirectionInbound, 0, 0, c.path);
    // strnlen stops at the end of the field, so a record without a terminator gives a wrong text
    // here instead of a read past the array.
    const std::string kept(record.program, strnlen(record.program, sizeof record.program));
    EXPECT_EQ(kept, c.path.substr(0, c.kept)) << c.path.size();
  }
}

TEST(SocketListTest, Ipv4OfIpv6Addresses) {
  const struct {
    const char* text;
    bool has_ipv4;
    const char* ipv4;
  } cases[] = {
      {"::ffff:127.0.0.1", true, "127.0.0.1"},
      {"::", true, "0.0.0.0"},
      {"::1", false, ""},
      {"2001:db8::1", false, ""},
      {"::ffff:0:1.2.3.4", false, ""},
  };
  for (const auto& c : cases) {
    in6_addr address{};
    ASSERT_EQ(inet_pton(AF_INET6, c.text, &address), 1) << c.text;
    std::uint32_t words[4];
    // The words are copied as they lie in memory, so they remain in network order and the result
    // can be compared with Ip() directly.
    std::memcpy(words, &address, sizeof words);
    // A starting value that matches none of the expected addresses reveals a true answer that did
    // not write its output.
    std::uint32_t ipv4 = 0xDEADBEEF;
    EXPECT_EQ(Ipv4OfIpv6(words, &ipv4), c.has_ipv4) << c.text;
    if (c.has_ipv4) {
      EXPECT_EQ(ipv4, Ip(c.ipv4)) << c.text;
    }
  }
}

// For a socket, fstat gives the same inode number that the kernel's socket listings print, which
// ties a descriptor to its list entry. A failed fstat gives 0.
std::uint64_t InodeOf(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Returns the first match as a pointer into the list, so it is valid only while the list lives and
// is not changed; nullptr means no entry.
const SocketEndpoint* FindByInode(const std::vector<SocketEndpoint>& list, std::uint64_t inode) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const SocketEndpoint& e) { return e.inode == inode; });
  return found == list.end() ? nullptr : &*found;
}

// The IPv6 structure is the larger of the two, so it has room for the address of either family. If
// getsockname fails, the zeroed structure makes the result 0.
std::uint16_t LocalPort(int fd) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin6_port);  // the port stands at the same offset in both families
}

// Each source lists this process's sockets with their states and ends.
TEST(SocketListTest, SourcesListThisProcessesSockets) {
  const base::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one and the test cannot collide with a
  // service on the host.
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 4), 0);
  // From here on the address holds the chosen port; it is both the target of the connect and the
  // expected value in the checks below.
  address.sin_port = htons(LocalPort(listener.get()));
  const base::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // No accept is needed: the kernel completes the handshake into the listener's backlog, so the
  // client is already established when connect returns.
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const base::UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in udp_address{};
  udp_address.sin_family = AF_INET;
  udp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(udp.get(), reinterpret_cast<sockaddr*>(&udp_address), sizeof udp_address), 0);
  // A dual-stack listener on :: stands for 0.0.0.0.
  const base::UniqueFd dual(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  // On a host without IPv6, one of these steps fails and the dual-stack checks are skipped instead
  // of failing the test.
  const bool have_ipv6 = dual.valid() && bind(dual.get(), reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0 &&
                         listen(dual.get(), 4) == 0;

  const struct {
    const char* name;
    bool (*list)(std::vector<SocketEndpoint>*);
  } sources[] = {{"diagnostics", ListSocketsFromDiagnostics}, {"proc", ListSocketsFromProc}};
  // Both sources must pass the same expectations, as either may fill a table. Each gets a fresh
  // list so that entries of the first cannot satisfy the second.
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    std::vector<SocketEndpoint> list;
    ASSERT_TRUE(source.list(&list));
    // The lists also hold sockets of other processes, so entries are found by inode and not by
    // position or count.
    const SocketEndpoint* listening = FindByInode(list, InodeOf(listener.get()));
    ASSERT_NE(listening, nullptr);
    EXPECT_EQ(listening->protocol, kProtocolTcp);
    EXPECT_EQ(listening->kernel_state, static_cast<std::uint32_t>(TCP_LISTEN));
    EXPECT_EQ(listening->local_port, ntohs(address.sin_port));
    EXPECT_EQ(listening->local_address, htonl(INADDR_LOOPBACK));
    const SocketEndpoint* connected = FindByInode(list, InodeOf(client.get()));
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->kernel_state, static_cast<std::uint32_t>(TCP_ESTABLISHED));
    EXPECT_EQ(connected->remote_port, ntohs(address.sin_port));
    EXPECT_EQ(connected->remote_address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(connected->local_port, LocalPort(client.get()));
    const SocketEndpoint* datagram = FindByInode(list, InodeOf(udp.get()));
    ASSERT_NE(datagram, nullptr);
    EXPECT_EQ(datagram->protocol, kProtocolUdp);
    EXPECT_EQ(datagram->local_port, LocalPort(udp.get()));
    EXPECT_EQ(datagram->remote_port, 0);
    if (have_ipv6) {
      const SocketEndpoint* dual_listener = FindByInode(list, InodeOf(dual.get()));
      ASSERT_NE(dual_listener, nullptr);
      EXPECT_EQ(dual_listener->local_address, 0u);
      EXPECT_EQ(dual_listener->local_port, LocalPort(dual.get()));
    }
  }
}

// A table over a socket list and a clock that the test sets.
class ConnectionTableTest : public ::testing::Test {
 protected:
  // Measured in the same unit as now_, whatever that is; the tests only add to the clock.
  static constexpr std::uint64_t kInterval = 1000;

  // The callbacks capture the fixture and use members declared below, which are initialised after
  // the table. Nothing may call them before the fixture is fully constructed.
  ConnectionTable table_{[this](std::vector<SocketEndpoint>* out) {
                           // Counts attempts, including those that report failure, so a test can
                           // tell a reused table from a refresh that failed.
                           ++listings_;
                           *out = sockets_;
                           return listing_works_;
                         },
                         [this](const SocketEndpoint& endpoint) {
                           ++lookups_;
                           // The path contains the local port, so a test can see which endpoint a
                           // program name was looked up for.
                           return "/opt/app/" + std::to_string(endpoint.local_port);
                         },
                         [this] { return now_; }, kInterval};
  std::vector<SocketEndpoint> sockets_;
  bool listing_works_ = true;
  std::uint64_t now_ = 50'000;
  int listings_ = 0;
  int lookups_ = 0;

  // Asks for the size first and then copies, with room for four more records so that surplus ones
  // would show. The clock stands still between the two calls, so both are answered from one
  // refresh. The byte count divided by the record size of 308 gives the number of records.
  std::vector<ConnectionTableRecord> Records() {
    std::vector<ConnectionTableRecord> records(table_.Size().record_count + 4);
    const std::uint32_t bytes = table_.CopyRecords(records.data(), static_cast<std::uint32_t>(records.size() * 308));
    records.resize(bytes / 308);
    return records;
  }
};

TEST_F(ConnectionTableTest, StartTimeIsTheFirstSightingAndRequestsWithinTheIntervalReuseTheTable) {
  sockets_ = {Tcp(TCP_ESTABLISHED, "127.0.0.1", 40000, "127.0.0.1", 80, 11)};
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(listings_, 1);
  sockets_.push_back(Tcp(TCP_LISTEN, "0.0.0.0", 8080, "0.0.0.0", 0, 12));
  // The table was built at 50,000. At 50,999 the new listener must still be missing; one unit
  // later, at 51,000, the interval has passed and the sockets are listed again.
  now_ += kInterval - 1;
  EXPECT_EQ(Records().size(), 1u);  // not refreshed yet
  EXPECT_EQ(listings_, 1);
  now_ += 1;
  const auto records = Records();
  EXPECT_EQ(listings_, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::uint64_t{records[0].start_time}, 50'000u);  // packed: compared by value
  EXPECT_EQ(std::uint64_t{records[0].latest_time}, now_);
  EXPECT_EQ(std::uint64_t{records[1].start_time}, now_);
  EXPECT_STREQ(records[1].program, "/opt/app/8080");
}

TEST_F(ConnectionTableTest, AcceptedConnectionsAreInbound) {
  sockets_ = {Tcp(TCP_LISTEN, "0.0.0.0", 80, "0.0.0.0", 0, 1),
              Tcp(TCP_ESTABLISHED, "127.0.0.1", 80, "127.0.0.1", 40000, 2),
              Tcp(TCP_ESTABLISHED, "127.0.0.1", 40000, "127.0.0.1", 80, 3),
              Tcp(TCP_LISTEN, "127.0.0.1", 631, "0.0.0.0", 0, 4),
              Tcp(TCP_ESTABLISHED, "10.0.0.2", 631, "10.0.0.7", 40001, 5)};
  const auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  const std::uint32_t expected[] = {kDirectionInbound, kDirectionInbound, kDirectionOutbound, kDirectionInbound,
                                    kDirectionOutbound};
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].direction, expected[i]) << i;
}

TEST_F(ConnectionTableTest, TotalsCountBytesSinceTheFirstRefreshAndTheCurrentEndpoints) {
  SocketEndpoint old_connection = Tcp(TCP_ESTABLISHED, "127.0.0.1", 40000, "127.0.0.1", 80, 1);
  old_connection.bytes_received = 1000;  // moved before the table started
  old_connection.bytes_sent = 100;
  sockets_ = {old_connection, Tcp(TCP_LISTEN, "0.0.0.0", 80, "0.0.0.0", 0, 2), Udp(false, 53, 3)};
  // The first refresh sets the baseline: the 1000 and 100 bytes already on the connection are not
  // counted.
  TrafficTotals totals = table_.Totals();
  EXPECT_EQ(totals.tcp_bytes_received, 0u);
  EXPECT_EQ(totals.tcp_bytes_sent, 0u);
  EXPECT_EQ(totals.tcp_connections, 1u);
  EXPECT_EQ(totals.tcp_listeners, 1u);
  EXPECT_EQ(totals.udp_endpoints, 1u);
  // The seen counts are cumulative and leave listeners out, so one connection and one listener
  // give 1.
  EXPECT_EQ(totals.tcp_connections_seen, 1u);
  EXPECT_EQ(totals.udp_endpoints_seen, 1u);

  sockets_[0].bytes_received = 1500;
  sockets_[0].bytes_sent = 130;
  SocketEndpoint new_connection = Tcp(TCP_ESTABLISHED, "127.0.0.1", 40001, "127.0.0.1", 80, 4);
  new_connection.bytes_received = 70;
  new_connection.bytes_sent = 7;
  sockets_.push_back(new_connection);
  now_ += kInterval;
  totals = table_.Totals();
  // A known connection adds its growth, 1500 - 1000 = 500. One that first appears after the
  // baseline adds all it has, 70, for 570 in total. Sent bytes follow the same rule: 30 + 7 = 37.
  EXPECT_EQ(totals.tcp_bytes_received, 570u);
  EXPECT_EQ(totals.tcp_bytes_sent, 37u);
  EXPECT_EQ(totals.tcp_connections, 2u);
  EXPECT_EQ(totals.tcp_connections_seen, 2u);

  sockets_.erase(sockets_.begin());  // closed: its bytes stay counted
  sockets_.back().bytes_received = 100;
  now_ += kInterval;
  totals = table_.Totals();
  // The remaining connection grew from 70 to 100, so 570 becomes 600, although the other one and
  // its 500 bytes are gone from the list.
  EXPECT_EQ(totals.tcp_bytes_received, 600u);
  EXPECT_EQ(totals.tcp_connections, 1u);
  // The three current counts cover each record exactly once: here one connection, one listener and
  // one UDP endpoint make three records.
  EXPECT_EQ(totals.tcp_connections + totals.tcp_listeners + totals.udp_endpoints, table_.Size().record_count);
}

TEST_F(ConnectionTableTest, OwnersAreLookedUpOncePerEndpointAndBoundedPerRefresh) {
  // Eight more endpoints than one refresh may look up, so the second refresh has exactly eight
  // left to do.
  const std::size_t many = ConnectionTable::kOwnerLookupsPerRefresh + 8;
  for (std::size_t i = 0; i < many; ++i)
    sockets_.push_back(Tcp(TCP_ESTABLISHED, "127.0.0.1", static_cast<std::uint16_t>(41000 + i), "127.0.0.1", 80, i + 1));
  auto records = Records();
  EXPECT_EQ(lookups_, static_cast<int>(ConnectionTable::kOwnerLookupsPerRefresh));
  // Endpoints beyond the limit are still listed, with an empty program until a later refresh
  // reaches them.
  EXPECT_STREQ(records.back().program, "");
  now_ += kInterval;
  records = Records();
  EXPECT_EQ(lookups_, static_cast<int>(many));
  EXPECT_STREQ(records.back().program, ("/opt/app/" + std::to_string(41000 + many - 1)).c_str());
  now_ += kInterval;
  Records();
  // A third refresh looks nothing up, because owners already found are remembered for their
  // endpoints.
  EXPECT_EQ(lookups_, static_cast<int>(many));
}

// The listing callback clears its output and then reports failure, so the table must not take over
// the list before it knows the result. The listing count of 2 shows that a refresh was really
// tried.
TEST_F(ConnectionTableTest, AFailedListingKeepsTheLastTable) {
  sockets_ = {Tcp(TCP_LISTEN, "0.0.0.0", 80, "0.0.0.0", 0, 1)};
  ASSERT_EQ(Records().size(), 1u);
  listing_works_ = false;
  sockets_.clear();
  now_ += kInterval;
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(listings_, 2);
}

TEST_F(ConnectionTableTest, ControlCodesAnswerWholeBlocksOnly) {
  sockets_ = {Tcp(TCP_LISTEN, "0.0.0.0", 80, "0.0.0.0", 0, 1), Udp(false, 53, 2), Udp(true, 40000, 3)};
  std::uint32_t returned = 99;
  ConnectionTableSize size{};
  // The size block is three 32-bit words, 12 bytes, and one byte less is refused rather than
  // answered in part.
  EXPECT_FALSE(ConnectionTableControl(table_, driver::kCodeConnectionTableSize, &size, 11, &returned));
  ASSERT_TRUE(ConnectionTableControl(table_, driver::kCodeConnectionTableSize, &size, sizeof size, &returned));
  EXPECT_EQ(returned, 12u);
  EXPECT_EQ(size.record_count, 3u);
  EXPECT_EQ(size.record_size, 308u);
  EXPECT_EQ(size.table_bytes, 3u * 308u);

  std::vector<unsigned char> buffer(3 * 308);
  // The table itself is cut to whole records: 716 bytes hold two records of 308 with 100 left
  // over, so 616 are returned. A buffer too small for even one record is still a success, with 0
  // bytes, unlike the fixed-size blocks.
  const struct {
    std::uint32_t output_size, returned;
  } cuts[] = {{0, 0}, {307, 0}, {308, 308}, {2 * 308 + 100, 2 * 308}, {3 * 308, 3 * 308}};
  for (const auto& cut : cuts) {
    ASSERT_TRUE(ConnectionTableControl(table_, driver::kCodeConnectionTable, buffer.data(), cut.output_size, &returned));
    EXPECT_EQ(returned, cut.returned) << cut.output_size;
  }

  TrafficTotals totals{};
  EXPECT_FALSE(ConnectionTableControl(table_, driver::kCodeTrafficTotals, &totals, 35, &returned));
  ASSERT_TRUE(ConnectionTableControl(table_, driver::kCodeTrafficTotals, &totals, sizeof totals, &returned));
  EXPECT_EQ(returned, 36u);
  EXPECT_EQ(totals.udp_endpoints, 2u);
  // The clock was not moved, so all these requests were served from a single listing.
  EXPECT_EQ(listings_, 1);
}

}  // namespace
}  // namespace kestrel::vexdrv
