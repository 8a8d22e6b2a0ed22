/*
 * Prints the HTTP filter's counters, or asks the filter to reread a part of its settings. Both
 * commands work from tables: one pairs each printed name with a counter field, the other pairs
 * each word of the command line with a reload function. RunStats fetches the raw block and
 * HttpCounterLines formats it. A request that fails gives status 1, wrong arguments status 2.
 */
#include "vexctl/stats_command.h"

#include <cstdint>
#include <cstring>

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "pagesift/http_counters.h"

namespace kestrel::vexctl {
namespace {

using pagesift::HttpCounters;

constexpr int kOk = 0, kFailed = 1, kUsageError = 2;
constexpr const char* kUsage =
    "usage: vexctl [--root DIR] stats\n"
    "       vexctl [--root DIR] reload [settings|blocklists|ports|all]\n";
constexpr const char* kNoFilter = "vexctl: the HTTP filter did not answer\n";

// The pointer to member lets one loop read the fields by name, without relying on their offsets.
struct CounterName {
  const char* name;
  std::uint32_t HttpCounters::*field;
};

// The order here is the order of the output lines.
constexpr CounterName kCounterNames[] = {
    {"TotalPackets", &HttpCounters::TotalPackets},     {"TotalBytes", &HttpCounters::TotalBytes},
    {"CookiesBlocked", &HttpCounters::CookiesBlocked}, {"ImagesBlocked", &HttpCounters::ImagesBlocked},
    {"ReferBlocked", &HttpCounters::ReferBlocked},     {"ImagesReceived", &HttpCounters::ImagesReceived},
    {"CookiesPermitted", &HttpCounters::CookiesPermitted}, {"LinksBlocked", &HttpCounters::LinksBlocked},
    {"OpenConnections", &HttpCounters::OpenConnections},   {"PacketsHeld", &HttpCounters::PacketsHeld},
    {"ReferPermitted", &HttpCounters::ReferPermitted},     {"AgentBlocked", &HttpCounters::AgentBlocked},
    {"AgentPermitted", &HttpCounters::AgentPermitted},     {"FromBlocked", &HttpCounters::FromBlocked},
    {"FromPermitted", &HttpCounters::FromPermitted},
};
// Stops the build when the number of names differs from the counter count. It does not notice a
// name paired with the wrong field.
static_assert(std::size(kCounterNames) == pagesift::kCounterCount);

// Gives this request the signature that ReloadPart needs, so "all" can stand in the table beside
// the other parts.
bool HttpReloadAll() { return driver::DriverRequest(driver::kCodeHttpReloadAll, nullptr, 0, nullptr, 0, nullptr); }

struct ReloadPart {
  const char* name;
  bool (*reload)();
};

constexpr ReloadPart kReloadParts[] = {
    {"settings", driver::HttpReloadSettings},
    {"blocklists", driver::HttpReloadBlockLists},
    {"ports", driver::HttpReloadPorts},
    {"all", HttpReloadAll},
};

int Usage(std::ostream& err, const std::string& reason) {
  err << "vexctl: " << reason << "\n" << kUsage;
  return kUsageError;
}

}  // namespace

std::string HttpCounterLines(const void* counters) {
  HttpCounters block;
  // The block may come from a plain byte array, as in RunStats, which need not be aligned for
  // HttpCounters, so it is copied and not cast. The caller must supply sizeof(HttpCounters)
  // readable bytes.
  std::memcpy(&block, counters, sizeof(block));
  std::string lines;
  for (const CounterName& counter : kCounterNames)
    lines += std::string(counter.name) + ": " + std::to_string(block.*counter.field) + "\n";
  return lines;
}

int RunStats(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err) {
  if (at != args.size()) return Usage(err, "stats takes no arguments");
  std::uint8_t counters[sizeof(HttpCounters)] = {};
  std::uint32_t returned = 0;
  // The size must match exactly: a longer or shorter block would not have the layout the names are
  // read by.
  if (!driver::DriverRequest(driver::kCodeHttpStatistics, nullptr, 0, counters, sizeof(counters), &returned) ||
      returned != sizeof(counters)) {
    err << kNoFilter;
    return kFailed;
  }
  out << HttpCounterLines(counters);
  return kOk;
}

int RunReload(const std::vector<std::string>& args, std::size_t at, std::ostream& out, std::ostream& err) {
  if (at + 1 < args.size()) return Usage(err, "reload takes at most one part");
  // The default is an ordinary table entry, so it takes the same path and prints "reloaded all".
  const std::string part = at < args.size() ? args[at] : "all";
  for (const ReloadPart& known : kReloadParts) {
    if (part != known.name) continue;
    if (!known.reload()) {
      err << kNoFilter;
      return kFailed;
    }
    out << "reloaded " << part << "\n";
    return kOk;
  }
  // Reached only when no entry matched, since a match returns from inside the loop whether the
  // reload worked or not.
  return Usage(err, "unknown part to reload: " + part);
}

}  // namespace kestrel::vexctl
