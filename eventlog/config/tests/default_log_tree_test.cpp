/*
 * Compares the registry tree that CreateDefaultLogTree writes with a hand-kept table of logs,
 * values and sources. The first case matches the key names, then the values of each log key and
 * each source key, reading them back raw through the fixture. The second makes the same call under
 * an unprivileged account and expects a refusal that leaves not even the Logs key behind.
 */
#include "config/default_log_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logs_fixture.h"
#include "security/tests/run_as.h"

namespace kestrel::eventlog::test {
namespace {

// One row per log. types is expected in both LogTypes and ViewTypes. The order of sources matters:
// a source's index plus one is its expected SourceID.
struct ExpectedLog {
  std::string key;
  std::uint32_t log_id;
  std::string file;
  std::string mapping;
  std::uint32_t file_size;
  std::uint32_t types;
  std::vector<std::string> sources;
};

// Built once on first use and handed out by reference. The rows can stand in any order, because
// the key names are sorted before they are compared.
const std::vector<ExpectedLog>& ExpectedLogs() {
  static const std::vector<ExpectedLog> logs = {
      {"TDI", 6, "vextdi.rel", "TdiLogMap", 262144, 0x3E,
       {"Associate",    "Disassociate", "Connect",      "Listen",       "Accept",       "Disconnect",
        "Send",         "Receive",      "SendDatagram", "RecvDatagram", "SetEvHandler", "QueryInfo",
        "SetInfo",      "Action",       "DirectSend",   "DirectSendDg", "Misc",         "Create",
        "Cleanup",      "Close",        "DeviceCtrl",   "QueryInfoEx",  "SetInfoEx",    "ConnectEvent",
        "DisconEvent",  "ErrorEvent",   "RecvEvent",    "RecvDgEvent",  "RecvExpEvent", "SendPosEvent",
        "ChdRecvEvent", "ChdRecvDgEv",  "ChdRecvExpEv"}},
      {"System", 0, "vexsys.rel", "SystemLogMap", 131072, 0x3E, {"Event Log", "PLX Service", "HTTP Filter"}},
      {"Firewall", 1, "vexfw.rel", "FirewallLogMap", 131072, 0x10034, {"IP Filter", "NDIS Filter"}},
      {"Web History", 2, "vexwebh.rel", "WebHistoryLogMap", 131072, 0x3E, {"URL Logging"}},
      {"Ad Blocking", 3, "vexadblk.rel", "AdBlockingLogMap", 131072, 0x1003E, {"HTTP Fragment"}},
      {"Privacy", 4, "vexpriv.rel", "PrivacyLogMap", 131072, 0x3003E, {"HTTP Cookie"}},
      {"Connections", 5, "vextcp.rel", "ConnectionsLogMap", 65536, 0x30000, {"TCP Connection"}},
  };
  return logs;
}

// Name, type and bytes of each value, in stored order.
std::vector<std::string> Describe(const std::vector<RawValue>& values) {
  // Text makes a mismatch readable in the test output. Bytes are printed in decimal, so on a
  // little-endian machine the number 6 ends in ": 6 0 0 0".
  std::vector<std::string> out;
  for (const RawValue& v : values) {
    std::string text = v.name + " type " + std::to_string(v.type) + ":";
    for (std::uint8_t b : v.bytes) text += " " + std::to_string(b);
    out.push_back(text);
  }
  return out;
}

// Gives the nested braces a type: auto alone cannot deduce a vector of RawValue from them.
std::vector<RawValue> Expected(std::initializer_list<RawValue> values) { return values; }

class DefaultLogTreeTest : public LogsTest {};

TEST_F(DefaultLogTreeTest, HoldsEveryLogSourceAndValue) {
  ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);

  std::vector<std::string> keys;
  for (const ExpectedLog& log : ExpectedLogs()) keys.push_back(log.key);
  std::vector<std::string> stored = Subkeys("");
  // Sorting both sides leaves enumeration order out of the check, while a missing, extra or
  // misspelt log key still fails it.
  std::sort(keys.begin(), keys.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, keys);

  for (const ExpectedLog& log : ExpectedLogs()) {
    SCOPED_TRACE(log.key);
    const auto values = Expected({
        {"LogFile", reg::kExpandSz, TextBytes(log.file)},
        {"LogFileMap", reg::kExpandSz, TextBytes(log.mapping)},
        {"LogID", reg::kDword, NumberBytes(log.log_id)},
        {"LoggingEnabled", reg::kDword, NumberBytes(1)},
        {"FileSize", reg::kDword, NumberBytes(log.file_size)},
        {"LogTypes", reg::kDword, NumberBytes(log.types)},
        {"ViewTypes", reg::kDword, NumberBytes(log.types)},
        {"EventMessageFile", reg::kExpandSz, TextBytes("evtmsg.dll")},
    });
    // Not sorted: the values must also be stored in the order listed above, and an additional
    // value fails too.
    EXPECT_EQ(Describe(Values(log.key)), Describe(values));
    // The loop below looks sources up by name and would not notice a surplus key, so the count is
    // checked here.
    EXPECT_EQ(Subkeys(log.key).size(), log.sources.size());
    for (std::size_t i = 0; i < log.sources.size(); ++i) {
      const auto source = Expected({
          {"SourceID", reg::kDword, NumberBytes(static_cast<std::uint32_t>(i + 1))},
          {"LogEvents", reg::kDword, NumberBytes(1)},
          {"ViewEvents", reg::kDword, NumberBytes(1)},
      });
      EXPECT_EQ(Describe(Values(log.key + "\\" + log.sources[i])), Describe(source)) << log.sources[i];
    }
  }
}

TEST_F(DefaultLogTreeTest, ANonAdministratorWritesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  // Drops the hives this process has open, so that the call below does not start from ones opened
  // as root.
  reg::CloseAllHives();
  security::Identity nobody;
  nobody.uid = kestrel::test::kNobody;
  nobody.gid = kestrel::test::kNobody;
  const int code = kestrel::test::RunAs(nobody, [] { return static_cast<int>(CreateDefaultLogTree()); });
  EXPECT_EQ(code, static_cast<int>(err::kAccessDenied));
  EXPECT_FALSE(KeyExists(""));
}

}  // namespace
}  // namespace kestrel::eventlog::test
