// The event message catalogue for code that links it directly: the message
// table and the string table, each in id order. Code that loads the library
// by name uses the C exports of messages/evtmsg.h instead.
//
// Message groups (id, log, reporter):
//   0, 900-904            System, "Event Log": the event log's own complaints
//   1000-1052, 1057-1059, TDI: traces of transport requests (one request and one
//   1061-1066             completion message per request kind) and of the
//                         callbacks and filter decisions of the core driver
//   1067-1075             System: start-up and stop notes of the core driver
//   1053-1056, 1060       Privacy, System, Ad Blocking, Web History: the HTTP filter
//   1100-1172             Firewall, "IP Filter": engine diagnostics, rule
//                         decisions (rule_decisions.h), firewall and learning switches
//   1200-1205             Firewall, "NDIS Filter": the packet filter
//   1300-1330, 1400-1403  System, "PLX Service": service, assistants, imports,
//                         remote configuration updates
//   10000                 Connections, "TCP Connection": one closed connection
// What each insert stands for is noted beside each message in message_table.cpp.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel::evtmsg {

// One message or string. `text.data()` is NUL-terminated.
struct CatalogueEntry {
  std::uint32_t id;
  std::string_view text;
};

// Every message, in id order; each text ends in CR LF.
std::span<const CatalogueEntry> Messages();

// Every string, in id order.
std::span<const CatalogueEntry> Strings();

// The entry with `id`, or null.
const CatalogueEntry* FindMessage(std::uint32_t id);
const CatalogueEntry* FindString(std::uint32_t id);

}  // namespace kestrel::evtmsg
