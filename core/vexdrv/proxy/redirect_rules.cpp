/*
 * Builds the firewall commands that send local TCP connections into the proxy and runs them
 * through an external rule tool. Installing checks the rules, removes what either tool holds, then
 * runs one nft script or a sequence of iptables commands, and takes the result back when that
 * fails. In both forms the exemptions stand before the redirects, because rules are tried in
 * order. No state is kept between calls: removal works from the fixed table and chain names alone,
 * so it also clears what an earlier process left.
 */
#include "vexdrv/proxy/redirect_rules.h"

#include <cstdio>
#include <string>

#include "vexdrv/rule_tool.h"

namespace kestrel::vexdrv::proxy {
namespace {

std::string Joined(const std::vector<std::uint16_t>& ports, const char* separator) {
  std::string out;
  for (const std::uint16_t port : ports) {
    if (!out.empty()) out += separator;
    out += std::to_string(port);
  }
  return out;
}

// The longest result is "0xffffffff", ten characters, so the buffer holds any value with its
// terminator.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// One nft command line: the whole table in one transaction, so that no
// connection meets half of it.
std::string NftScript(const RedirectRules& rules) {
  const std::string table = std::string("inet ") + kNftTable;
  std::string script = "add table " + table + " ; add chain " + table +
                       " output { type nat hook output priority -100 ; policy accept ; } ; ";
  const std::string rule = "add rule " + table + " output ";
  // A return here ends the chain, and its accept policy lets the connection out unredirected. The
  // proxy's own upstream connections must meet this rule before any redirect, or they would come
  // straight back to the proxy.
  script += rule + "meta mark " + Hex(rules.mark) + " return ; ";
  if (!rules.own_ports.empty())
    script += rule + "fib daddr type local tcp dport { " + Joined(rules.own_ports, ", ") + " } return ; ";
  const std::string ports = "tcp dport { " + Joined(rules.ports, ", ") + " }";
  // Ports 80 and 8080 with to_port 3128 give "meta nfproto ipv4 tcp dport { 80, 8080 } redirect to
  // :3128". The nfproto match keeps IPv6 out of this rule, as that has a listener of its own or
  // none.
  script += rule + "meta nfproto ipv4 " + ports + " redirect to :" + std::to_string(rules.to_port);
  if (rules.to_port_ipv6 != 0)
    script += " ; " + rule + "meta nfproto ipv6 " + ports + " redirect to :" + std::to_string(rules.to_port_ipv6);
  return script;
}

void RemoveNft(const char* program) { RunRuleTool(program, {"delete", "table", "inet", kNftTable}); }

bool RunNat(const char* program, std::vector<std::string> args) {
  // With -w iptables waits for the xtables lock instead of failing while another instance holds
  // it.
  args.insert(args.begin(), {"-w", "-t", "nat"});
  return RunRuleTool(program, args);
}

void RemoveIptables(const char* program) {
  // A crash between two starts may have left more than one jump.
  while (RunNat(program, {"-D", "OUTPUT", "-j", kIptablesChain})) {
  }
  // iptables deletes a chain only when it is empty and nothing jumps to it, hence the order:
  // jumps, contents, chain. The results are ignored because the chain may not exist.
  RunNat(program, {"-F", kIptablesChain});
  RunNat(program, {"-X", kIptablesChain});
}

std::vector<std::vector<std::string>> IptablesCommands(const RedirectRules& rules, std::uint16_t to_port) {
  std::vector<std::vector<std::string>> commands = {
      {"-N", kIptablesChain},
      {"-A", kIptablesChain, "-m", "mark", "--mark", Hex(rules.mark), "-j", "RETURN"},
  };
  // One rule per port: multiport takes no more than 15.
  for (const std::uint16_t port : rules.own_ports)
    commands.push_back({"-A", kIptablesChain, "-p", "tcp", "-m", "addrtype", "--dst-type", "LOCAL", "--dport",
                        std::to_string(port), "-j", "RETURN"});
  for (const std::uint16_t port : rules.ports)
    commands.push_back({"-A", kIptablesChain, "-p", "tcp", "--dport", std::to_string(port), "-j", "REDIRECT",
                        "--to-ports", std::to_string(to_port)});
  // The jump last, so that no connection meets half a chain.
  commands.push_back({"-A", "OUTPUT", "-j", kIptablesChain});
  return commands;
}

bool InstallIptables(const char* program, const RedirectRules& rules, std::uint16_t to_port) {
  // Stops at the first command that fails and leaves the earlier ones in place; the caller takes
  // them away.
  for (const auto& command : IptablesCommands(rules, to_port))
    if (!RunNat(program, command)) return false;
  return true;
}

}  // namespace

err::Status InstallRedirectRules(RuleTool tool, const RedirectRules& rules) {
  if (rules.ports.empty() || rules.to_port == 0 || rules.mark == 0) return err::kInvalidParameter;
  // Also needed for iptables to succeed at all: -N fails on a chain that already exists, and a
  // second jump would be added to OUTPUT. As this comes before the tool is looked up, a failed
  // install leaves the earlier rules removed.
  RemoveRedirectRules();
  if (tool == RuleTool::kNft) {
    const char* program = FindRuleTool(kNftPaths);
    if (!program) return err::kFileNotFound;
    if (RunRuleTool(program, {NftScript(rules)})) return err::kSuccess;
    RemoveNft(program);
    return err::kGenFailure;
  }
  const char* program = FindRuleTool(kIptablesPaths);
  const char* program6 = rules.to_port_ipv6 != 0 ? FindRuleTool(kIp6tablesPaths) : nullptr;
  // When IPv6 is wanted but ip6tables is missing, this fails before any rule is added, rather than
  // redirecting IPv4 alone.
  if (!program || (rules.to_port_ipv6 != 0 && !program6)) return err::kFileNotFound;
  if (InstallIptables(program, rules, rules.to_port) &&
      (!program6 || InstallIptables(program6, rules, rules.to_port_ipv6)))
    return err::kSuccess;
  RemoveRedirectRules();
  return err::kGenFailure;
}

err::Status InstallRedirectRules(const RedirectRules& rules, RuleTool* used) {
  err::Status status = InstallRedirectRules(RuleTool::kNft, rules);
  RuleTool tool = RuleTool::kNft;
  // Invalid parameters would be refused for iptables just the same, so only a missing or failing
  // nft leads to the second try.
  if (status == err::kFileNotFound || status == err::kGenFailure) {
    status = InstallRedirectRules(RuleTool::kIptables, rules);
    tool = RuleTool::kIptables;
  }
  // Set on failure too, when it names the tool tried last.
  if (used) *used = tool;
  return status;
}

void RemoveRedirectRules() {
  if (const char* nft = FindRuleTool(kNftPaths)) RemoveNft(nft);
  for (const auto paths : {kIptablesPaths, kIp6tablesPaths})
    if (const char* program = FindRuleTool(paths)) RemoveIptables(program);
}

}  // namespace kestrel::vexdrv::proxy
