// The rule-decision family, mapped and composed in one place: each entry names
// protocol, direction, action and whether the local line is present, and its
// text is built from the shared pattern at compile time (see rule_decisions.h).
// Used by the message table and by RuleDecisionMessageId.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messages/rule_decisions.h"

namespace kestrel::evtmsg::detail {

struct RuleDecision {
  std::uint32_t id;
  std::uint32_t protocol;
  std::uint32_t direction;
  std::uint32_t action;
  bool local_side;
};

// TCP and UDP decisions come in pairs (without, with the local line) per
// direction and action; ICMP has no local line. 1144 to 1146 sit between.
inline constexpr RuleDecision kRuleDecisions[] = {
    {1120, kProtocolTcp, kDirectionOutbound, kActionBlock, false},
    {1121, kProtocolTcp, kDirectionOutbound, kActionBlock, true},
    {1122, kProtocolTcp, kDirectionOutbound, kActionPermit, false},
    {1123, kProtocolTcp, kDirectionOutbound, kActionPermit, true},
    {1124, kProtocolTcp, kDirectionOutbound, kActionIgnore, false},
    {1125, kProtocolTcp, kDirectionOutbound, kActionIgnore, true},
    {1126, kProtocolTcp, kDirectionInbound, kActionBlock, false},
    {1127, kProtocolTcp, kDirectionInbound, kActionBlock, true},
    {1128, kProtocolTcp, kDirectionInbound, kActionPermit, false},
    {1129, kProtocolTcp, kDirectionInbound, kActionPermit, true},
    {1130, kProtocolTcp, kDirectionInbound, kActionIgnore, false},
    {1131, kProtocolTcp, kDirectionInbound, kActionIgnore, true},
    {1132, kProtocolUdp, kDirectionOutbound, kActionBlock, false},
    {1133, kProtocolUdp, kDirectionOutbound, kActionBlock, true},
    {1134, kProtocolUdp, kDirectionOutbound, kActionPermit, false},
    {1135, kProtocolUdp, kDirectionOutbound, kActionPermit, true},
    {1136, kProtocolUdp, kDirectionOutbound, kActionIgnore, false},
    {1137, kProtocolUdp, kDirectionOutbound, kActionIgnore, true},
    {1138, kProtocolUdp, kDirectionInbound, kActionBlock, false},
    {1139, kProtocolUdp, kDirectionInbound, kActionBlock, true},
    {1140, kProtocolUdp, kDirectionInbound, kActionPermit, false},
    {1141, kProtocolUdp, kDirectionInbound, kActionPermit, true},
    {1142, kProtocolUdp, kDirectionInbound, kActionIgnore, false},
    {1143, kProtocolUdp, kDirectionInbound, kActionIgnore, true},
    {1147, kProtocolIcmp, kDirectionOutbound, kActionBlock, false},
    {1148, kProtocolIcmp, kDirectionOutbound, kActionPermit, false},
    {1149, kProtocolIcmp, kDirectionOutbound, kActionIgnore, false},
    {1150, kProtocolIcmp, kDirectionInbound, kActionBlock, false},
    {1151, kProtocolIcmp, kDirectionInbound, kActionPermit, false},
    {1152, kProtocolIcmp, kDirectionInbound, kActionIgnore, false},
};
inline constexpr std::size_t kRuleDecisionCount = std::size(kRuleDecisions);

// The longest decision text is well under this; a longer one fails to compile.
inline constexpr std::size_t kDecisionTextCapacity = 320;

// A NUL-terminated text built at compile time.
struct DecisionText {
  char bytes[kDecisionTextCapacity]{};
  std::size_t size = 0;

  constexpr void Append(std::string_view piece) {
    for (char c : piece) bytes[size++] = c;
  }
  constexpr void AppendInsert(int number) {
    bytes[size++] = '%';
    if (number >= 10) bytes[size++] = static_cast<char>('0' + number / 10);
    bytes[size++] = static_cast<char>('0' + number % 10);
  }
  constexpr std::string_view view() const { return {bytes, size}; }
};

constexpr std::string_view ActionWord(std::uint32_t action) {
  switch (action) {
    case kActionBlock: return "заблокировано";
    case kActionPermit: return "разрешено";
    default: return "проигнорировано";
  }
}

constexpr std::string_view TrafficLine(std::uint32_t protocol, std::uint32_t direction) {
  const bool out = direction == kDirectionOutbound;
  switch (protocol) {
    case kProtocolTcp: return out ? "Исходящее подключение TCP" : "Входящее подключение TCP";
    case kProtocolUdp: return out ? "Исходящая датаграмма UDP" : "Входящая датаграмма UDP";
    default: return out ? "Исходящий запрос ICMP" : "Входящий запрос ICMP";
  }
}

constexpr DecisionText ComposeDecision(const RuleDecision& d) {
  constexpr std::string_view kBreak = "\r\n";
  DecisionText t;
  t.Append("Правилом \"%1\" ");
  t.Append(ActionWord(d.action));
  t.Append(" (%2,%3).  Подробности:");
  t.Append(kBreak);
  t.Append(TrafficLine(d.protocol, d.direction));
  t.Append(kBreak);
  int next = 4;
  auto pair_line = [&](std::string_view label) {
    t.Append(label);
    t.Append(" - (");
    t.AppendInsert(next++);
    t.Append(",");
    t.AppendInsert(next++);
    t.Append(")");
    t.Append(kBreak);
  };
  auto quoted_line = [&](std::string_view label) {
    t.Append(label);
    t.Append(" - \"");
    t.AppendInsert(next++);
    t.Append("\"");
    t.Append(kBreak);
  };
  if (d.local_side) pair_line("Свой адрес, служба");
  pair_line("Адрес, служба в сети");
  if (d.protocol == kProtocolIcmp) quoted_line("Тип сообщения");
  quoted_line("Имя процесса");
  return t;
}

constexpr std::array<DecisionText, kRuleDecisionCount> ComposeAllDecisions() {
  std::array<DecisionText, kRuleDecisionCount> texts{};
  for (std::size_t i = 0; i < kRuleDecisionCount; ++i) texts[i] = ComposeDecision(kRuleDecisions[i]);
  return texts;
}

inline constexpr std::array<DecisionText, kRuleDecisionCount> kDecisionTexts =
    ComposeAllDecisions();

// The stored text (final CR LF included) of decision message `id`; an id that
// is not a decision does not compile.
consteval std::string_view DecisionTextOf(std::uint32_t id) {
  for (std::size_t i = 0; i < kRuleDecisionCount; ++i) {
    if (kRuleDecisions[i].id == id) return kDecisionTexts[i].view();
  }
  throw "not a rule-decision message id";
}

}  // namespace kestrel::evtmsg::detail
