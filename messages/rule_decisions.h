// The rule-decision messages of the "Firewall" log: which message the firewall
// reports when a rule blocks, permits or ignores a communication.
//
// Every decision message has the same lines:
//   Правилом "%1" <заблокировано|разрешено|проигнорировано> (%2,%3).  Подробности:
//   <direction and protocol, e.g. Исходящее подключение TCP>
//   Свой адрес, служба - (%4,%5)        only when the local side is given
//   Адрес, служба в сети - (%a,%b)
//   Тип сообщения - "%c"                 ICMP only
//   Имя процесса - "%d"
// Inserts, in the order the reporter passes them: %1 the rule's name
// (RuleDescription), %2 its position (RuleNumber), %3 how often it has matched,
// then the local address and port (only with the local line), the remote
// address and port (for ICMP the remote address and the ICMP code), for ICMP
// the message type (type-6 string IcmpTypeStringId), and last the process name
// ("N/A" when there is none). TCP and UDP decisions therefore carry 8 inserts
// with the local line and 6 without; ICMP decisions have no local line and
// carry 7.
#pragma once
#include <cstdint>
#include <optional>

namespace kestrel::evtmsg {

// Values as in a ConnectionRecord and a rule's RuleAction.
inline constexpr std::uint32_t kProtocolIcmp = 1;
inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;
inline constexpr std::uint32_t kDirectionOutbound = 1;
inline constexpr std::uint32_t kDirectionInbound = 2;
inline constexpr std::uint32_t kActionBlock = 1;
inline constexpr std::uint32_t kActionPermit = 2;
inline constexpr std::uint32_t kActionIgnore = 3;

// The message id for a decision, or none for values outside those above and
// for ICMP with a local side (ICMP decisions have no local line).
std::optional<std::uint32_t> RuleDecisionMessageId(std::uint32_t protocol,
                                                   std::uint32_t direction,
                                                   std::uint32_t action, bool local_side);

// The string id that names an ICMP message type in the ICMP decision messages
// (2800 echo reply ... 2814 address mask reply; 2815 for any other type).
std::uint32_t IcmpTypeStringId(std::uint32_t icmp_type);

}  // namespace kestrel::evtmsg
