// Which assistant thread takes an alert: the fixed table of filters, tried
// in the table's order, the first match winning.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "coredriver/alert_record.h"

namespace kestrel::vexlog {

// One filter, 16 bytes as the table stores it.
struct AlertFilter {
  std::uint32_t flags;  // kAnySender | kAnyKind | kAnyId
  std::uint32_t sender;
  std::uint32_t kind;
  std::uint32_t id;
};
static_assert(sizeof(AlertFilter) == 16);

inline constexpr std::uint32_t kAnySender = 1u << 0;
inline constexpr std::uint32_t kAnyKind = 1u << 1;
inline constexpr std::uint32_t kAnyId = 1u << 2;

// Senders (device types of the raising components).
inline constexpr std::uint32_t kSenderCore = 0x8301;
inline constexpr std::uint32_t kSenderHttp = 0x8501;
inline constexpr std::uint32_t kSenderFirewallTcp = 0x8502;
inline constexpr std::uint32_t kSenderFirewallUdp = 0x8503;
inline constexpr std::uint32_t kSenderHostNames = 0x8505;
inline constexpr std::uint32_t kSenderPackets = 0x8507;

// Whether each field that `filter` does not leave open equals the alert's.
bool FilterMatches(const AlertFilter& filter, std::uint32_t sender, std::uint32_t kind, std::uint32_t id);

// The end of a filter list: bit 0 clear and sender 0.
constexpr bool IsListEnd(const AlertFilter& filter) { return (filter.flags & kAnySender) == 0 && filter.sender == 0; }

// The assistants, by their index n (used in their event names).
enum class Assistant : std::uint32_t {
  kNoUi = 0,
  kCookie = 1,
  kApplet = 2,
  kFirewall = 3,
  kDefaultUi = 4,
};
inline constexpr std::size_t kAssistantCount = 5;

// The thread name of assistant n ("NoUIThread" ...).
std::string_view AssistantName(Assistant assistant);

// The filter list of assistant n, its end entry included.
std::span<const AlertFilter> AssistantFilters(Assistant assistant);

// The first assistant one of whose filters matches; none when no filter does.
std::optional<Assistant> FindAssistant(const coredriver::AlertHead& head);

}  // namespace kestrel::vexlog
