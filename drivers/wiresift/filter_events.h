// The events of the packet filter, in the Firewall log (log id 1, source 2,
// type 4), reported through the core's event export (ordinal 4): the
// service table has no event service of its own, and the export takes the
// same argument form.
#pragma once
#include <cstdint>

namespace kestrel::wiresift {

inline constexpr std::uint32_t kEventFilteringOn = 1201;
inline constexpr std::uint32_t kEventFragmentsBlocked = 1202;
inline constexpr std::uint32_t kEventFragmentBlocked = 1203;
inline constexpr std::uint32_t kEventIgmpBlocked = 1204;
inline constexpr std::uint32_t kEventIgmpPacketBlocked = 1205;

// 1201, then 1202 when incoming fragments are blocked and 1204 when IGMP is.
void ReportFilteringOn();
// 1203 with the protocol's name and both addresses (words as transmitted).
void ReportFragmentBlocked(const char* protocol, std::uint32_t source, std::uint32_t destination);
// 1205 with both addresses.
void ReportIgmpBlocked(std::uint32_t source, std::uint32_t destination);

}  // namespace kestrel::wiresift
