// The iptables rules that put packets on the packet path's queue, in chains
// of our own in the raw table (before connection tracking would reassemble
// fragments, and before any other filtering):
//   PREROUTING -> KESTREL_IN: every datagram for this machine (local,
//     broadcast and multicast destinations) except on loopback;
//   OUTPUT -> KESTREL_OUT: outgoing ICMP, TCP connection requests and UDP,
//     except on loopback.
// The queue rules carry --queue-bypass: while nobody reads the queue (after
// a crash, before the next start removes the rules) packets pass.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"

namespace kestrel::vexdrv::packet {

inline constexpr const char* kInputChain = "KESTREL_IN";
inline constexpr const char* kOutputChain = "KESTREL_OUT";

// Takes away what an earlier run left (its jumps and chains), then puts the
// rules in place. kFileNotFound without an iptables program; kGenFailure
// when a command fails (what was put in place is taken away again).
err::Status InstallQueueRules(std::uint16_t queue);

// Takes our jumps and chains away; what is not there is no failure.
void RemoveQueueRules();

}  // namespace kestrel::vexdrv::packet
