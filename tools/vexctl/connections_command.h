// `vexctl connections`: the core daemon's connection table, a title line
// and one line per endpoint:
//   PROTO STATE LOCAL REMOTE SENT RECEIVED AGE PROGRAM
// with "-" for a missing state, remote end or program; the age as H:MM:SS,
// M:SS or seconds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vexdrv/connection_record.h"

namespace kestrel::vexctl {

// "Listening", "Connecting/Out", "Connected/In" ...; empty for other states.
std::string ConnectionStateText(std::uint32_t state, std::uint32_t direction);

// The age of a record (latest time minus start time) as the table shows it.
std::string ConnectionAgeText(const vexdrv::ConnectionTableRecord& record);

// One line of the table, without its line end.
std::string ConnectionLine(const vexdrv::ConnectionTableRecord& record);

// Runs the command after "connections" (args[at] onwards); exit status as vexctl's.
int RunConnections(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err);

}  // namespace kestrel::vexctl
