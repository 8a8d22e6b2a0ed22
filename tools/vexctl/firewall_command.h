// vexctl's firewall commands:
//
//   vexctl firewall status    the switches, and the counters since their reset
//   vexctl firewall reload    the engine rereads its rules and switches
//   vexctl firewall test PROTO DIR LADDR:LPORT RADDR:RPORT [PROGRAM]
//       the rule test: the verdict of the rules in force and the deciding
//       rule. PROTO tcp, udp or icmp; DIR in or out; "*" for an address or
//       port stands for any (0); for ICMP the port of the local side inbound,
//       of the remote side outbound, is the ICMP type.
#pragma once
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "firewall/connection_record.h"

namespace kestrel::vexctl {

// The record of a test's arguments (after "test"); none with the reason.
std::optional<fwfilter::ConnectionRecord> ParseFirewallTest(const std::vector<std::string>& args, std::size_t at,
                                                            std::string* reason);

// Runs the command after "firewall" (args[at] onwards); exit status as vexctl's.
int RunFirewall(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err);

}  // namespace kestrel::vexctl
