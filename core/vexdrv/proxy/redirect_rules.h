// The rules of transparent mode: locally started TCP connections to the
// redirected ports go to the proxy's transparent listener on loopback,
// except
//   - connections from sockets carrying the proxy's mark (its own upstream
//     connections, whichever account it runs as), and
//   - connections to the proxy's own ports on this machine's addresses
//     (no redirect loop).
// IPv6 connections go to a listener of their own, or pass when there is
// none. With nftables: the table "inet kestrel_proxy" with a nat output
// chain, put in place in one transaction. Without a working nft: the chain
// KESTREL_PROXY in the nat tables of iptables (and ip6tables), jumped to
// from OUTPUT.
#pragma once
#include <cstdint>
#include <vector>

#include "base/win32_errors.h"

namespace kestrel::vexdrv::proxy {

inline constexpr const char* kNftTable = "kestrel_proxy";
inline constexpr const char* kIptablesChain = "KESTREL_PROXY";
// The mark of the proxy's upstream sockets in transparent mode.
inline constexpr std::uint32_t kUpstreamMark = 0x4b50;

struct RedirectRules {
  std::vector<std::uint16_t> ports;      // destination ports to redirect
  std::uint16_t to_port = 0;             // the transparent listener
  std::uint16_t to_port_ipv6 = 0;        // the one for IPv6, 0: IPv6 passes
  std::vector<std::uint16_t> own_ports;  // the proxy's listeners
  std::uint32_t mark = 0;                // SO_MARK of the proxy's upstream sockets
};

enum class RuleTool { kNft, kIptables };

// Takes away what an earlier run left (of either tool), then puts the rules
// in place with `tool`. kInvalidParameter for no ports, no listener or no
// mark; kFileNotFound without the program; kGenFailure when it fails (what
// was put in place is taken away again).
err::Status InstallRedirectRules(RuleTool tool, const RedirectRules& rules);

// nftables, else iptables; *used (may be null) tells which one took them.
err::Status InstallRedirectRules(const RedirectRules& rules, RuleTool* used);

// Takes the rules of both tools away; what is not there is no failure.
void RemoveRedirectRules();

// Takes the rules away once: when told, or when it goes (whichever way the
// daemon leaves), if it was armed.
class RedirectRulesGuard {
 public:
  RedirectRulesGuard() = default;
  ~RedirectRulesGuard() { Remove(); }
  RedirectRulesGuard(const RedirectRulesGuard&) = delete;
  RedirectRulesGuard& operator=(const RedirectRulesGuard&) = delete;

  void Arm() { armed_ = true; }
  void Remove() {
    if (armed_) RemoveRedirectRules();
    armed_ = false;
  }

 private:
  bool armed_ = false;
};

}  // namespace kestrel::vexdrv::proxy
