#include "config/default_log_tree.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "config/log_tree.h"
#include "security/administrator.h"

namespace kestrel::eventlog {
namespace {

constexpr const char* kMessageFile = "evtmsg.dll";
constexpr std::uint32_t kTypes1To5 = 0x3E;

constexpr std::array kTdiSources = {
    "Associate",    "Disassociate", "Connect",      "Listen",       "Accept",      "Disconnect",   "Send",
    "Receive",      "SendDatagram", "RecvDatagram", "SetEvHandler", "QueryInfo",   "SetInfo",      "Action",
    "DirectSend",   "DirectSendDg", "Misc",         "Create",       "Cleanup",     "Close",        "DeviceCtrl",
    "QueryInfoEx",  "SetInfoEx",    "ConnectEvent", "DisconEvent",  "ErrorEvent",  "RecvEvent",    "RecvDgEvent",
    "RecvExpEvent", "SendPosEvent", "ChdRecvEvent", "ChdRecvDgEv",  "ChdRecvExpEv"};
static_assert(kTdiSources.size() == 33);
constexpr std::array kSystemSources = {"Event Log", "PLX Service", "HTTP Filter"};
constexpr std::array kFirewallSources = {"IP Filter", "NDIS Filter"};
constexpr std::array kWebHistorySources = {"URL Logging"};
constexpr std::array kAdBlockingSources = {"HTTP Fragment"};
constexpr std::array kPrivacySources = {"HTTP Cookie"};
constexpr std::array kConnectionsSources = {"TCP Connection"};

struct DefaultLog {
  const char* key;
  std::uint32_t log_id;
  const char* file;
  const char* mapping;
  std::uint32_t file_size;
  std::uint32_t types;  // LogTypes and ViewTypes
  std::span<const char* const> sources;  // SourceID 1, 2, ... in this order
};

// In creation order.
constexpr DefaultLog kDefaultLogs[] = {
    {"TDI", 6, "vextdi.rel", "TdiLogMap", 262144, kTypes1To5, kTdiSources},
    {"System", 0, "vexsys.rel", "SystemLogMap", 131072, kTypes1To5, kSystemSources},
    {"Firewall", 1, "vexfw.rel", "FirewallLogMap", 131072, 0x10034, kFirewallSources},
    {"Web History", 2, "vexwebh.rel", "WebHistoryLogMap", 131072, kTypes1To5, kWebHistorySources},
    {"Ad Blocking", 3, "vexadblk.rel", "AdBlockingLogMap", 131072, 0x1003E, kAdBlockingSources},
    {"Privacy", 4, "vexpriv.rel", "PrivacyLogMap", 131072, 0x3003E, kPrivacySources},
    {"Connections", 5, "vextcp.rel", "ConnectionsLogMap", 65536, 0x30000, kConnectionsSources},
};

// Writes values one after the other, keeping the first failure.
class ValueWriter {
 public:
  explicit ValueWriter(reg::Key key) : key_(key) {}

  void Number(const char* name, std::uint32_t value) { Keep(reg::SetValue(key_, name, reg::kDword, &value, sizeof value)); }
  void ExpandText(const char* name, const char* text) {
    Keep(reg::SetValue(key_, name, reg::kExpandSz, text, static_cast<std::uint32_t>(std::strlen(text) + 1)));
  }
  err::Status status() const { return status_; }

 private:
  void Keep(err::Status status) {
    if (status_ == err::kSuccess) status_ = status;
  }

  reg::Key key_;
  err::Status status_ = err::kSuccess;
};

// The first failure of the two.
err::Status First(err::Status a, err::Status b) { return a != err::kSuccess ? a : b; }

err::Status WriteSources(reg::Key log_key, const DefaultLog& log) {
  err::Status status = err::kSuccess;
  for (std::size_t i = 0; i < log.sources.size(); ++i) {
    reg::Key key = nullptr;
    const err::Status created = reg::CreateKey(log_key, log.sources[i], "", reg::kAllAccess, &key);
    status = First(status, created);
    if (created != err::kSuccess) continue;
    ValueWriter values(key);
    values.Number(kSourceIdValue, static_cast<std::uint32_t>(i + 1));
    values.Number(kLogEventsValue, 1);
    values.Number(kViewEventsValue, 1);
    reg::CloseKey(key);
    status = First(status, values.status());
  }
  return status;
}

err::Status WriteLog(reg::Key logs_key, const DefaultLog& log) {
  reg::Key key = nullptr;
  if (const err::Status created = reg::CreateKey(logs_key, log.key, "", reg::kAllAccess, &key);
      created != err::kSuccess) {
    return created;
  }
  ValueWriter values(key);
  values.ExpandText(kLogFileValue, log.file);
  values.ExpandText(kLogFileMapValue, log.mapping);
  values.Number(kLogIdValue, log.log_id);
  values.Number(kLoggingEnabledValue, 1);
  values.Number(kFileSizeValue, log.file_size);
  values.Number(kLogTypesValue, log.types);
  values.Number(kViewTypesValue, log.types);
  values.ExpandText(kMessageFileValue, kMessageFile);
  const err::Status status = First(values.status(), WriteSources(key, log));
  reg::CloseKey(key);
  return status;
}

}  // namespace

err::Status CreateDefaultLogTree() {
  // Registry keys carry no security of their own here: the machine hive's
  // file mode guards them all, so no attribute sets are built for them.
  if (!security::IsAdministrator()) return err::kAccessDenied;
  reg::Key logs_key = nullptr;
  if (const err::Status created = reg::CreateKey(reg::LocalMachine(), kLogsKey, "", reg::kAllAccess, &logs_key);
      created != err::kSuccess) {
    return created;
  }
  err::Status status = err::kSuccess;
  for (const DefaultLog& log : kDefaultLogs) status = First(status, WriteLog(logs_key, log));
  reg::CloseKey(logs_key);
  return status;
}

}  // namespace kestrel::eventlog
