/*
 * Fetches the connection table from the driver in two requests, first its size in bytes and then
 * the records, and prints a title and one row per record. RunConnections drives this, and
 * ConnectionLine builds each row from the protocol, state, address and age helpers, which share no
 * state. Nothing goes to out until both requests have succeeded. A failed request gives status 1,
 * a stray argument status 2.
 */
#include "vexctl/connections_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"

namespace kestrel::vexctl {
namespace {

// The headings line up with the format in ConnectionLine: widths 5, 15, 21, 21, 10, 10 and 8, each
// followed by one blank. Change both together.
constexpr const char* kTitle = "Proto State           Local                 Remote                Sent       Received   Age      Program";

std::string EndText(std::uint32_t address, std::uint16_t port) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr in{};
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

std::string ProtocolText(std::uint32_t protocol) {
  if (protocol == vexdrv::kProtocolTcp) return "TCP";
  if (protocol == vexdrv::kProtocolUdp) return "UDP";
  return "Unknown";
}

}  // namespace

std::string ConnectionStateText(std::uint32_t state, std::uint32_t direction) {
  if (state == vexdrv::kStateListening) return "Listening";
  // Only these two states get a direction suffix, so an unknown direction matters for them alone.
  if (state != vexdrv::kStateConnecting && state != vexdrv::kStateConnected) return "";
  const char* way = direction == vexdrv::kDirectionOutbound  ? "/Out"
                    : direction == vexdrv::kDirectionInbound ? "/In"
                    : direction == vexdrv::kDirectionEither  ? "/Either"
                                                             : "/UNKNOWN";
  return std::string(state == vexdrv::kStateConnecting ? "Connecting" : "Connected") + way;
}

std::string ConnectionAgeText(const vexdrv::ConnectionTableRecord& record) {
  // Times are in units of 100 ns, 10,000,000 to the second. Comparing first keeps the unsigned
  // subtraction from wrapping when the latest time is before the start.
  const std::uint64_t seconds =
      record.latest_time > record.start_time ? (record.latest_time - record.start_time) / 10'000'000 : 0;
  char text[32];
  // 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 5, so "1:02:05". The leading part is not
  // padded.
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60), static_cast<unsigned>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(seconds));
  return text;
}

std::string ConnectionLine(const vexdrv::ConnectionTableRecord& record) {
  const std::string state = ConnectionStateText(record.state, record.direction);
  // The port alone decides: with port 0 the remote address is not shown, even if it is set.
  const std::string remote = record.remote_port != 0 ? EndText(record.remote_address, record.remote_port) : "-";
  // The length is bounded by the field, so a name that fills it without a terminating zero is
  // still read correctly.
  const std::string program(record.program, strnlen(record.program, sizeof record.program));
  char line[512];
  // The widths are minimums: "Connected/UNKNOWN" has 17 characters and pushes the later columns
  // right instead of being cut.
  std::snprintf(line, sizeof line, "%-5s %-15s %-21s %-21s %-10u %-10u %-8s %s", ProtocolText(record.protocol).c_str(),
                state.empty() ? "-" : state.c_str(), EndText(record.local_address, record.local_port).c_str(),
                remote.c_str(), record.bytes_sent, record.bytes_received, ConnectionAgeText(record).c_str(),
                program.empty() ? "-" : program.c_str());
  return line;
}

int RunConnections(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err) {
  if (at != args.size()) {
    err << "vexctl: connections takes no arguments\n";
    return 2;
  }
  vexdrv::ConnectionTableSize size{};
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeConnectionTableSize, nullptr, 0, &size, sizeof size, &returned) ||
      returned < sizeof size) {
    err << "vexctl: the core daemon did not answer\n";
    return 1;
  }
  // The division rounds down, so the buffer and the byte count sent with it cover whole records
  // only.
  std::vector<vexdrv::ConnectionTableRecord> records(size.table_bytes / sizeof(vexdrv::ConnectionTableRecord));
  const auto bytes = static_cast<std::uint32_t>(records.size() * sizeof(vexdrv::ConnectionTableRecord));
  if (!driver::DriverRequest(driver::kCodeConnectionTable, nullptr, 0, records.data(), bytes, &returned)) {
    err << "vexctl: the core daemon did not answer\n";
    return 1;
  }
  // The table can shrink between the two requests. Cutting to the bytes returned drops the zeroed
  // records at the end, which would otherwise print as rows.
  records.resize(returned / sizeof(vexdrv::ConnectionTableRecord));
  out << kTitle << "\n";
  for (const auto& record : records) out << ConnectionLine(record) << "\n";
  return 0;
}

}  // namespace kestrel::vexctl
