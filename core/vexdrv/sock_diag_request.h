// A request to the kernel's socket diagnostics (NETLINK_SOCK_DIAG), as the
// connection table dumps them and the socket owner looks one socket up.
#pragma once
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstdint>

namespace kestrel::vexdrv {

struct SockDiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// A request for the sockets of family and protocol in the states (a bit per
// state); flags beyond NLM_F_REQUEST (NLM_F_DUMP for all of them). The
// caller fills request.id for a single socket.
inline SockDiagRequest MakeSockDiagRequest(int family, int protocol, std::uint32_t states, std::uint16_t flags = 0) {
  SockDiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
  message.request.idiag_states = states;
  return message;
}

// Sends the whole request to the kernel.
inline bool SendSockDiagRequest(int netlink, const SockDiagRequest& message) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(sizeof message);
}

}  // namespace kestrel::vexdrv
