// The core's entry points that the firewall engine reports and asks through.
#pragma once
#include "coredriver/core_service_table.h"
#include "coredriver/kernel_exports.h"

namespace kestrel::ipgate {

struct CoreLinks {
  coredriver::ReportEventExport report_event = nullptr;  // ordinal 4
  coredriver::RaiseAlertService raise_alert = nullptr;   // service 0xA0
};

// The engine's device type and the second one its datagram questions come from.
inline constexpr std::uint32_t kFirewallDevice = 0x8502;
inline constexpr std::uint32_t kDatagramDevice = 0x8503;
// The packet filter's device: questions from its calls go out under it, so
// that their answers come back through its alert-answer slot.
inline constexpr std::uint32_t kPacketFilterDevice = 0x8507;

// The "Firewall" log and its source "IP Filter".
inline constexpr std::uint32_t kFirewallLog = 1;
inline constexpr std::uint32_t kIpFilterSource = 1;

}  // namespace kestrel::ipgate
