/*
 * Carries out the firewall commands by turning them into driver requests and printing the answers.
 * RunFirewall picks the command. A test passes through ParseFirewallTest, which builds the record
 * to send; the answer holds a verdict and a rule position, and RuleText finds the name for that
 * position in the stored rule set. Status combines switches read from the settings with counters
 * requested from the driver.
 */
#include "vexctl/firewall_command.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "firewall/rule_tree.h"
#include "settings/settings.h"
#include "vexctl/number_text.h"

namespace kestrel::vexctl {

namespace {

constexpr int kOk = 0, kFailed = 1, kUsageError = 2;
constexpr const char* kUsage =
    "usage: vexctl [--root DIR] firewall status | reload\n"
    "       vexctl [--root DIR] firewall test tcp|udp|icmp in|out LADDR:LPORT RADDR:RPORT [PROGRAM]\n";
constexpr const char* kNoFirewall = "Could not communicate with Firewall driver.";

// Returns the exit status as well, so a caller can report the error and leave in one statement.
int Usage(std::ostream& err, const std::string& reason) {
  err << "vexctl: " << reason << "\n" << kUsage;
  return kUsageError;
}

// "ADDR:PORT", either part "*".
bool ParseEndpoint(const std::string& text, std::uint32_t* address, std::uint32_t* port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = text.substr(0, colon);
  const std::string number = text.substr(colon + 1);
  in_addr a{};
  if (host == "*") {
    *address = 0;
  } else if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    *address = a.s_addr;  // transmission order
  } else {
    return false;
  }
  // The address is already stored here, so a bad port returns false with *address changed.
  // ParseFirewallTest then drops the whole record.
  if (number == "*") {
    *port = 0;
    return true;
  }
  // ParseNumber also takes hex, so "0x50" is port 80. An empty port or one above 65535 is refused.
  const auto value = ParseNumber(number, 65535);
  if (!value) return false;
  *port = static_cast<std::uint32_t>(*value);
  return true;
}

// The name comes from the rule set as stored now, while the position comes from the engine. After
// an edit without a reload the two can differ. Without a loadable set, a rule at that position or
// a name, the bare number is shown.
std::string RuleText(std::int32_t position) {
  firewall::FirewallRuleSet set;
  firewall::FirewallRule* rule = nullptr;
  if (firewall::LoadRuleSet(set) && firewall::RuleAt(set, position, &rule) && rule->name)
    return std::string("\"").append(rule->name).append("\"");  // not "literal" + string: gcc 12 warns falsely
  return "Rule number " + std::to_string(position);
}

int Test(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err) {
  std::string reason;
  const auto record = ParseFirewallTest(args, at, &reason);
  if (!record) return Usage(err, reason);
  fwfilter::RuleTestAnswer answer{};
  std::uint32_t returned = 0;
  // An answer shorter than the structure counts as a failure, since its fields would be only
  // partly filled.
  if (!driver::DriverRequest(driver::kCodeFirewallRuleTest, &*record, sizeof(*record), &answer, sizeof(answer),
                             &returned) ||
      returned < sizeof(answer)) {
    err << "vexctl: " << kNoFirewall << "\n";
    return kFailed;
  }
  // The request itself worked, so an undecided test still exits with 0.
  if (answer.verdict != fwfilter::kRuleTestBlocked && answer.verdict != fwfilter::kRuleTestPermitted) {
    out << "verdict: no rule decides\n";
    return kOk;
  }
  out << "verdict: " << (answer.verdict == fwfilter::kRuleTestBlocked ? "blocked" : "permitted") << "\n";
  // This value is a marker and not a rule number, so it is tested before the position is used for
  // a lookup.
  if (answer.position == fwfilter::kRuleTestImplicit) {
    out << "rule: Implicit block rule\n";
  } else {
    const auto position = static_cast<std::int32_t>(answer.position);
    out << "rule: " << position << " " << RuleText(position) << "\n";
  }
  return kOk;
}

int Status(std::ostream& out, std::ostream& err) {
  const int on = settings::SettingsReadBool(settings::ScopeMachine, "FirewallState", "FilterEnabled", 0);
  const int learning =
      settings::SettingsReadBool(settings::ScopeMachine, "FirewallState", "FilterLearningModeEnabled", 1);
  // Printed before the driver is asked, so the switches appear even when the counters cannot be
  // had and the command returns kFailed.
  out << "firewall: " << (on ? "enabled" : "disabled") << "\n"
      << "learning mode: " << (learning ? "on" : "off") << "\n";
  std::uint32_t words[12] = {};
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeFirewallCounters, nullptr, 0, words, sizeof(words), &returned) ||
      returned < sizeof(words)) {
    err << "vexctl: " << kNoFirewall << "\n";
    return kFailed;
  }
  // Each name stands for two neighbouring words, allowed and then rejected: "udp in" is entry 2
  // and uses words 4 and 5.
  static constexpr const char* kPairs[] = {"tcp in", "tcp out", "udp in", "udp out", "icmp in", "icmp out"};
  for (int i = 0; i < 6; ++i)
    out << kPairs[i] << ": " << words[2 * i] << " allowed, " << words[2 * i + 1] << " rejected\n";
  return kOk;
}

}  // namespace

std::optional<fwfilter::ConnectionRecord> ParseFirewallTest(const std::vector<std::string>& args, std::size_t at,
                                                            std::string* reason) {
  // The comparison keeps the unsigned subtraction from wrapping when at lies beyond the end.
  const std::size_t count = at <= args.size() ? args.size() - at : 0;
  if (count < 4 || count > 5) {
    *reason = "test needs PROTO DIR LADDR:LPORT RADDR:RPORT [PROGRAM]";
    return std::nullopt;
  }
  // Zeroing gives an empty path when no PROGRAM is named.
  fwfilter::ConnectionRecord r{};
  r.size = fwfilter::kConnectionRecordSize;
  const std::string& protocol = args[at];
  // These are the IP protocol numbers: 6 for TCP, 17 for UDP and 1 for ICMP.
  if (protocol == "tcp") r.protocol = 6;
  else if (protocol == "udp") r.protocol = 17;
  else if (protocol == "icmp") r.protocol = 1;
  else {
    *reason = "bad PROTO (tcp, udp or icmp): " + protocol;
    return std::nullopt;
  }
  const std::string& direction = args[at + 1];
  if (direction == "out") r.direction = 1;
  else if (direction == "in") r.direction = 2;
  else {
    *reason = "bad DIR (in or out): " + direction;
    return std::nullopt;
  }
  if (!ParseEndpoint(args[at + 2], &r.local_address, &r.local_port)) {
    *reason = "bad LADDR:LPORT: " + args[at + 2];
    return std::nullopt;
  }
  if (!ParseEndpoint(args[at + 3], &r.remote_address, &r.remote_port)) {
    *reason = "bad RADDR:RPORT: " + args[at + 3];
    return std::nullopt;
  }
  if (count == 5) {
    const std::string& program = args[at + 4];
    // A program exactly as long as the field is refused too, because the terminating zero copied
    // below needs the last byte.
    if (program.size() >= sizeof(r.path)) {
      *reason = "PROGRAM longer than " + std::to_string(sizeof(r.path) - 1) + " bytes";
      return std::nullopt;
    }
    std::memcpy(r.path, program.c_str(), program.size() + 1);
  }
  return r;
}

int RunFirewall(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err) {
  if (at >= args.size()) return Usage(err, "firewall needs status, reload or test");
  const std::string& command = args[at];
  // True when nothing follows the command word. With extra words, status and reload match neither
  // branch and end in the usage error.
  const bool bare = at + 1 == args.size();
  if (command == "status" && bare) return Status(out, err);
  if (command == "reload" && bare) {
    // A place for output that is never read; only the success of the request counts.
    std::uint32_t unused = 0;
    if (driver::DriverRequest(driver::kCodeFirewallReload, nullptr, 0, &unused, sizeof(unused), nullptr)) {
      out << "reloaded\n";
      return kOk;
    }
    err << "vexctl: " << kNoFirewall << "\n";
    return kFailed;
  }
  // The count is not checked here: with no words left, ParseFirewallTest supplies the reason.
  if (command == "test") return Test(args, at + 1, out, err);
  return Usage(err, std::string("unknown firewall command: ").append(command));
}

}  // namespace kestrel::vexctl
