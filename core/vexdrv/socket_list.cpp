/*
 * Lists TCP and UDP sockets with IPv4 addresses, from the kernel's netlink diagnostics or, if that
 * fails, from the text tables in /proc/net. Each source clears the output first, so entries from a
 * dump that broke off never mix with those of the other. Both pass addresses through EndAddress,
 * which drops sockets without an IPv4 form, and both leave out TCP sockets in TIME_WAIT and CLOSE.
 * Byte counts come from the diagnostics alone, for TCP.
 */
#include "vexdrv/socket_list.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "vexdrv/connection_record.h"
#include "vexdrv/sock_diag_request.h"

namespace kestrel::vexdrv {
namespace {

// Kernel state numbers, used as bit positions in the dump's state mask (bits 6 and 7, together
// 0xC0) and compared directly with the state column of /proc.
constexpr std::uint32_t kTcpTimeWait = 6, kTcpClose = 7;

// The IPv4 form of one end of a socket of the given family; false when it
// has none.
bool EndAddress(int family, const std::uint32_t* words, std::uint32_t* address) {
  if (family == AF_INET) {
    *address = words[0];
    return true;
  }
  return Ipv4OfIpv6(std::span<const std::uint32_t, 4>(words, 4), address);
}

// One dump of the socket diagnostics; false when the request or an answer
// failed.
bool DumpFamily(int netlink, int family, std::uint32_t protocol, std::vector<SocketEndpoint>* out) {
  // Sockets in TIME_WAIT and CLOSE belong to no program any more.
  SockDiagRequest message = MakeSockDiagRequest(
      family, static_cast<int>(protocol), protocol == kProtocolTcp ? ~((1u << kTcpTimeWait) | (1u << kTcpClose)) : ~0u,
      NLM_F_DUMP);
  // Extension n is asked for by bit n - 1: INET_DIAG_INFO is 2, so the value is 2.
  if (protocol == kProtocolTcp) message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  if (!SendSockDiagRequest(netlink, message)) return false;

  // Messages are parsed in place, hence the alignment; one buffer per thread keeps 32 KiB off the
  // stack and lets threads list at the same time.
  alignas(nlmsghdr) static thread_local std::array<char, 32768> buffer;
  // A dump may span several datagrams and is complete only at NLMSG_DONE. On failure, entries
  // already appended stay in out for the callers to clear.
  for (;;) {
    const ssize_t got = recv(netlink, buffer.data(), buffer.size(), 0);
    if (got <= 0) return false;
    auto left = static_cast<unsigned>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      SocketEndpoint endpoint;
      if (!EndAddress(family, diag->id.idiag_src, &endpoint.local_address) ||
          !EndAddress(family, diag->id.idiag_dst, &endpoint.remote_address))
        continue;
      endpoint.protocol = protocol;
      endpoint.kernel_state = diag->idiag_state;
      endpoint.local_port = ntohs(diag->id.idiag_sport);
      endpoint.remote_port = ntohs(diag->id.idiag_dport);
      endpoint.inode = diag->idiag_inode;
      // The attributes follow the fixed inet_diag_msg, so their length is the message's less its
      // header and that struct.
      auto attributes_left = static_cast<unsigned>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
      for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(diag) + 1);
           RTA_OK(attribute, attributes_left); attribute = RTA_NEXT(attribute, attributes_left)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        // Older kernels send a shorter tcp_info without the byte counts.
        const std::size_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
        if (RTA_PAYLOAD(attribute) < needed) continue;
        tcp_info info{};
        // A shorter tcp_info leaves the remaining fields zero, and a longer one is cut to the size
        // known here.
        std::memcpy(&info, RTA_DATA(attribute), std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info));
        endpoint.bytes_sent = info.tcpi_bytes_acked;
        endpoint.bytes_received = info.tcpi_bytes_received;
      }
      out->push_back(endpoint);
    }
  }
}

// One /proc/net table; false when it cannot be opened.
bool ReadProcTable(const char* file, int family, std::uint32_t protocol, std::vector<SocketEndpoint>* out) {
  std::ifstream table(file);
  if (!table) return false;
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    // /proc prints each address word as the host reads it from memory.
    std::uint32_t local[4] = {}, remote[4] = {};
    unsigned local_port = 0, remote_port = 0, state = 0;
    unsigned long long inode = 0;
    int fields = 0;
    if (family == AF_INET) {
      // Starred conversions are not counted, so a full line gives 6. The text "0100007F:1F90"
      // yields port 8080.
      fields = std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %X %*X:%*X %*X:%*X %*X %*u %*u %llu", &local[0],
                           &local_port, &remote[0], &remote_port, &state, &inode);
    } else {
      // A full IPv6 line gives 12 values, four words per address instead of one; taking off 6 lets
      // both families share the check below.
      fields = std::sscanf(line.c_str(), " %*d: %8X%8X%8X%8X:%4X %8X%8X%8X%8X:%4X %X %*X:%*X %*X:%*X %*X %*u %*u %llu",
                           &local[0], &local[1], &local[2], &local[3], &local_port, &remote[0], &remote[1], &remote[2],
                           &remote[3], &remote_port, &state, &inode) -
               6;
    }
    if (fields != 6) continue;
    // Only for TCP: unconnected UDP sockets also show state 7 and must stay in the list.
    if (protocol == kProtocolTcp && (state == kTcpTimeWait || state == kTcpClose)) continue;
    SocketEndpoint endpoint;
    if (!EndAddress(family, local, &endpoint.local_address) || !EndAddress(family, remote, &endpoint.remote_address))
      continue;
    endpoint.protocol = protocol;
    endpoint.kernel_state = state;
    endpoint.local_port = static_cast<std::uint16_t>(local_port);
    endpoint.remote_port = static_cast<std::uint16_t>(remote_port);
    endpoint.inode = inode;
    out->push_back(endpoint);
  }
  return true;
}

}  // namespace

bool ListSocketsFromDiagnostics(std::vector<SocketEndpoint>* out) {
  out->clear();
  const base::UniqueFd netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink.valid()) return false;
  // The four dumps share one socket, so each is read to its end before the next request; one
  // failure rejects the whole listing.
  for (const std::uint32_t protocol : {kProtocolTcp, kProtocolUdp})
    for (const int family : {AF_INET, AF_INET6})
      if (!DumpFamily(netlink.get(), family, protocol, out)) return false;
  return true;
}

bool ListSocketsFromProc(std::vector<SocketEndpoint>* out) {
  out->clear();
  // One readable table is enough, so a system without the IPv6 tables still gets its IPv4 sockets.
  bool any = false;
  any |= ReadProcTable("/proc/net/tcp", AF_INET, kProtocolTcp, out);
  any |= ReadProcTable("/proc/net/tcp6", AF_INET6, kProtocolTcp, out);
  any |= ReadProcTable("/proc/net/udp", AF_INET, kProtocolUdp, out);
  any |= ReadProcTable("/proc/net/udp6", AF_INET6, kProtocolUdp, out);
  return any;
}

bool Ipv4OfIpv6(std::span<const std::uint32_t, 4> words, std::uint32_t* address) {
  if (words[0] != 0 || words[1] != 0) return false;
  if (words[2] == htonl(0xFFFF)) {
    *address = words[3];
    return true;
  }
  if (words[2] == 0 && words[3] == 0) {
    *address = 0;
    return true;
  }
  return false;
}

bool ListSockets(std::vector<SocketEndpoint>* out) {
  if (ListSocketsFromDiagnostics(out) || ListSocketsFromProc(out)) return true;
  // Drops whatever a failed attempt had gathered, so failure comes with an empty list.
  out->clear();
  return false;
}

}  // namespace kestrel::vexdrv
