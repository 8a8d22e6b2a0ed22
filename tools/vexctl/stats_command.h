// vexctl's HTTP filter commands:
//
//   vexctl stats     the 15 counters of the HTTP filter, one "Name: value"
//                    line each, in their order
//   vexctl reload [settings|blocklists|ports|all]
//                    the HTTP filter rereads that part of its settings
//                    (all when none is named)
#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::vexctl {

// The lines of `vexctl stats` for a 60-byte counter block.
std::string HttpCounterLines(const void* counters);

// Run the command after "stats" / "reload" (args[at] onwards); exit status as vexctl's.
int RunStats(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err);
int RunReload(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err);

}  // namespace kestrel::vexctl
