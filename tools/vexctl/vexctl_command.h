// vexctl: status and control codes of the core daemon.
//
//   vexctl [--root DIR] status
//   vexctl [--root DIR] enable | disable
//   vexctl [--root DIR] ioctl CODE [--in HEX | --in-text TEXT | --in-value N] [--out SIZE]
//   vexctl [--root DIR] stats | reload [PART] (stats_command.h)
//   vexctl [--root DIR] connections (connections_command.h)
//   vexctl [--root DIR] firewall status | reload | test ... (firewall_command.h)
//
// Exit status: 0 success (status: the device is reachable), 1 failure,
// 2 usage error.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::vexctl {

// Runs one command; `args` without the program name.
int RunVexctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrel::vexctl
