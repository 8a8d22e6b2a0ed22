/*
 * Carries out one vexctl command line: it takes an optional leading --root, picks a handler by the
 * command word and turns the outcome into an exit code. The status, switch and ioctl commands talk
 * to the daemon here through the driver channel. The others are passed on with the index of their
 * first argument. The root is set before any command runs, and the channel is closed after the
 * command has returned.
 */
#include "vexctl/vexctl_command.h"

#include <cstdint>
#include <optional>

#include "base/root.h"
#include "device/wire_format.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "vexctl/connections_command.h"
#include "vexctl/firewall_command.h"
#include "vexctl/number_text.h"
#include "vexctl/stats_command.h"

namespace kestrel::vexctl {
namespace {

constexpr const char* kUsage =
    "usage: vexctl [--root DIR] status\n"
    "       vexctl [--root DIR] enable | disable\n"
    "       vexctl [--root DIR] ioctl CODE [--in HEX | --in-text TEXT | --in-value N] [--out SIZE]\n"
    "       vexctl [--root DIR] stats\n"
    "       vexctl [--root DIR] reload [settings|blocklists|ports|all]\n"
    "       vexctl [--root DIR] connections\n"
    "       vexctl [--root DIR] firewall status | reload\n"
    "       vexctl [--root DIR] firewall test tcp|udp|icmp in|out LADDR:LPORT RADDR:RPORT [PROGRAM]\n";

constexpr int kOk = 0, kFailed = 1, kUsageError = 2;

// Returns the exit code so that a caller can report the error and leave in one statement.
int Usage(std::ostream& err, const std::string& reason) {
  err << "vexctl: " << reason << "\n" << kUsage;
  return kUsageError;
}

// The version request alone decides reachability and the exit code. The other two values are
// printed either way, so the output has four lines in both cases.
int Status(std::ostream& out) {
  char version[64] = {};
  const bool reachable =
      driver::DriverRequest(driver::kCodeCoreVersion, nullptr, 0, version, sizeof(version), nullptr);
  // A reply may fill all 64 bytes without a terminator; this keeps the printing below inside the
  // buffer.
  version[sizeof(version) - 1] = '\0';
  out << "device: " << (reachable ? "reachable" : "unreachable") << "\n"
      << "version: " << (reachable ? version : "Unknown") << "\n"
      << "filters present: " << driver::DriverFiltersPresent() << "\n"
      << "enabled: " << (driver::DriverEnabled() == 1 ? "yes" : "no") << "\n";
  return reachable ? kOk : kFailed;
}

int Switch(bool enable, std::ostream& err) {
  if (driver::DriverSetEnabled(enable ? 1 : 0)) return kOk;
  err << "vexctl: the core daemon did not take the request\n";
  return kFailed;
}

// Holds what one ioctl sends. At most one of input and value is given on the command line, and
// value counts only while input is empty.
struct IoctlRequest {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint64_t value = 0;  // passed in place of an input buffer
  std::uint32_t output_size = 0;
};

// Parses the arguments after "ioctl"; an empty reason on success.
std::string ParseIoctl(const std::vector<std::string>& args, std::size_t at, IoctlRequest* request) {
  if (at >= args.size()) return "ioctl needs a CODE";
  const auto code = ParseNumber(args[at], UINT32_MAX);
  if (!code) return "bad CODE: " + args[at];
  request->code = static_cast<std::uint32_t>(*code);
  bool have_input = false;
  // Options come as name and value pairs, hence the step of 2. A value is taken as it stands, so
  // "--out --in" is reported as a bad SIZE. A repeated --out is allowed and the last one wins.
  for (std::size_t i = at + 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return option + " needs a value";
    const std::string& value = args[i + 1];
    if (option == "--out") {
      const auto size = ParseNumber(value, device::kMaxOutputSize);
      if (!size) return "bad SIZE (at most " + std::to_string(device::kMaxOutputSize) + "): " + value;
      request->output_size = static_cast<std::uint32_t>(*size);
      continue;
    }
    if (option != "--in" && option != "--in-text" && option != "--in-value") return "unknown option: " + option;
    // A flag is needed because the fields can't tell: --in with an empty text and --in-value 0
    // both leave them at their defaults, yet count as the one input.
    if (have_input) return "give one of --in, --in-text and --in-value";
    have_input = true;
    if (option == "--in") {
      auto bytes = ParseHexBytes(value);
      if (!bytes) return "bad HEX: " + value;
      request->input = std::move(*bytes);
    } else if (option == "--in-text") {
      request->input.assign(value.begin(), value.end());
      // The terminator is part of the length sent: "abc" gives 4 bytes, and an empty text gives
      // one zero byte, not an empty input.
      request->input.push_back(0);
    } else {
      const auto number = ParseNumber(value, UINTPTR_MAX);
      if (!number) return "bad N: " + value;
      request->value = *number;
    }
  }
  // Checked after the loop so that one test covers both --in and --in-text, the added terminator
  // included.
  if (request->input.size() > device::kMaxInputLength) return "input too long";
  return {};
}

int Ioctl(const IoctlRequest& request, std::ostream& out) {
  std::vector<std::uint8_t> output(request.output_size);
  // With no input bytes the number itself travels as the pointer, with length 0. The default of 0
  // makes it a null pointer, which is also what an empty --in sends.
  const void* input = request.input.empty() ? reinterpret_cast<const void*>(static_cast<std::uintptr_t>(request.value))
                                            : request.input.data();
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(request.code, input, static_cast<std::uint32_t>(request.input.size()), output.data(),
                             request.output_size, &returned)) {
    out << "failed\n";
    return kFailed;
  }
  out << "ok " << returned;
  // Prints the full requested size, not just the returned count. The buffer starts zeroed, so
  // bytes that nothing writes show as 00.
  if (!output.empty()) out << " " << ToHex(output.data(), output.size());
  out << "\n";
  return kOk;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::size_t at = 0;
  if (at < args.size() && args[at] == "--root") {
    if (at + 1 >= args.size() || args[at + 1].empty()) return Usage(err, "--root needs a folder");
    root::SetRoot(args[at + 1]);
    at += 2;
  }
  if (at >= args.size()) return Usage(err, "no command");
  const std::string& command = args[at];
  // True when nothing follows the command. "status extra" thus matches no branch and ends in the
  // usage error at the bottom.
  const bool bare = at + 1 == args.size();
  if (command == "status" && bare) return Status(out);
  if ((command == "enable" || command == "disable") && bare) return Switch(command == "enable", err);
  if (command == "firewall") return RunFirewall(args, at + 1, out, err);
  if (command == "stats") return RunStats(args, at + 1, out, err);
  if (command == "connections") return RunConnections(args, at + 1, out, err);
  if (command == "reload") return RunReload(args, at + 1, out, err);
  if (command == "ioctl") {
    IoctlRequest request;
    // Parsing finishes before anything is sent, so a mistake in the last option can't leave a
    // request half done.
    const std::string reason = ParseIoctl(args, at + 1, &request);
    if (!reason.empty()) return Usage(err, reason);
    return Ioctl(request, out);
  }
  return Usage(err, "unknown command: " + command);
}

}  // namespace

// Run returns from many places, so the channel is closed here, once for all of them. The tests
// call this repeatedly in one process with different roots.
int RunVexctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const int code = Run(args, out, err);
  driver::DriverClose();
  return code;
}

}  // namespace kestrel::vexctl
