/*
 * Maps an alert to the assistant that will work on it. FindAssistant walks the filter lists of
 * kTable from index 0 upwards and turns the index of the first list with a matching filter into
 * the enum value. AssistantName and AssistantFilters read the same constant table by that value,
 * so calls from several threads need no lock.
 */
#include "alerts/alert_filters.h"

namespace kestrel::vexlog {
namespace {

using coredriver::kAlertKindCustom;
using coredriver::kAlertKindMessage;
using coredriver::kAlertKindNotice;
using coredriver::kAlertKindYesNo;

// All zero, so IsListEnd sees bit 0 clear and sender 0. Each list closes with it.
constexpr AlertFilter kEnd{0, 0, 0, 0};

constexpr AlertFilter Exact(std::uint32_t sender, std::uint32_t kind, std::uint32_t id) { return {0, sender, kind, id}; }

constexpr AlertFilter kNoUiFilters[] = {
    Exact(kSenderHttp, kAlertKindNotice, 10001),        Exact(kSenderHostNames, kAlertKindNotice, 10008),
    Exact(kSenderHostNames, kAlertKindNotice, 10011),   Exact(kSenderCore, kAlertKindNotice, 10013),
    Exact(kSenderFirewallTcp, kAlertKindNotice, 10014), Exact(kSenderFirewallUdp, kAlertKindNotice, 10014),
    Exact(kSenderFirewallTcp, kAlertKindNotice, 10015), Exact(kSenderFirewallUdp, kAlertKindNotice, 10015),
    kEnd,
};
constexpr AlertFilter kCookieFilters[] = {Exact(kSenderHttp, kAlertKindCustom, 10010), kEnd};
constexpr AlertFilter kAppletFilters[] = {Exact(kSenderHttp, kAlertKindCustom, 10012), kEnd};
constexpr AlertFilter kFirewallFilters[] = {
    Exact(kSenderFirewallTcp, kAlertKindCustom, 10004), Exact(kSenderFirewallTcp, kAlertKindCustom, 10003),
    Exact(kSenderFirewallUdp, kAlertKindCustom, 10006), Exact(kSenderFirewallUdp, kAlertKindCustom, 10005),
    Exact(kSenderPackets, kAlertKindCustom, 10017),     Exact(kSenderPackets, kAlertKindCustom, 10018),
    kEnd,
};
// kAnySender has to be set here: with sender 0 and bit 0 clear, the first entry would read as the
// list's end and the default assistant would get nothing.
constexpr AlertFilter kDefaultUiFilters[] = {
    {kAnySender | kAnyId, 0, kAlertKindMessage, 0},
    {kAnySender | kAnyId, 0, kAlertKindYesNo, 0},
    kEnd,
};

struct TableEntry {
  std::string_view name;
  std::span<const AlertFilter> filters;
};

// The position is both the enum value and the priority, so the rows must stay in the order of
// Assistant.
constexpr std::array<TableEntry, kAssistantCount> kTable = {{
    {"NoUIThread", kNoUiFilters},
    {"CookieAssistantThread", kCookieFilters},
    {"AppletAssistantThread", kAppletFilters},
    {"FirewallAssistantThread", kFirewallFilters},
    {"DefaultUIThread", kDefaultUiFilters},
}};

}  // namespace

bool FilterMatches(const AlertFilter& filter, std::uint32_t sender, std::uint32_t kind, std::uint32_t id) {
  return ((filter.flags & kAnySender) || filter.sender == sender) && ((filter.flags & kAnyKind) || filter.kind == kind) &&
         ((filter.flags & kAnyId) || filter.id == id);
}

std::string_view AssistantName(Assistant assistant) { return kTable[static_cast<std::size_t>(assistant)].name; }

std::span<const AlertFilter> AssistantFilters(Assistant assistant) {
  return kTable[static_cast<std::size_t>(assistant)].filters;
}

std::optional<Assistant> FindAssistant(const coredriver::AlertHead& head) {
  for (std::size_t n = 0; n < kAssistantCount; ++n) {
    for (const AlertFilter& filter : kTable[n].filters) {
      // Leaves only this assistant's list; the search goes on with the next one.
      if (IsListEnd(filter)) break;
      if (FilterMatches(filter, head.sender_type, head.kind, head.alert_code)) return static_cast<Assistant>(n);
    }
  }
  return std::nullopt;
}

}  // namespace kestrel::vexlog
