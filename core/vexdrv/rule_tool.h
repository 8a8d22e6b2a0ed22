// Running the netfilter rule programs (iptables, nft) as root: from fixed
// places only (no search through PATH), with an argument vector (no shell),
// a minimal environment and their output discarded.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrel::vexdrv {

inline constexpr std::initializer_list<const char*> kIptablesPaths = {"/usr/sbin/iptables", "/sbin/iptables",
                                                                     "/usr/bin/iptables", "/bin/iptables"};
inline constexpr std::initializer_list<const char*> kIp6tablesPaths = {"/usr/sbin/ip6tables", "/sbin/ip6tables",
                                                                      "/usr/bin/ip6tables", "/bin/ip6tables"};
inline constexpr std::initializer_list<const char*> kNftPaths = {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft",
                                                                "/bin/nft"};

// The first of the paths that is an executable file, or null.
const char* FindRuleTool(std::initializer_list<const char*> paths);

// Runs program with args (its argv[0] is the program); true on exit 0.
bool RunRuleTool(const char* program, const std::vector<std::string>& args);

}  // namespace kestrel::vexdrv
