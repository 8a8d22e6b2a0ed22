// The exports of ipgate.so: DriverEntry and the names the packet filter and
// the core's packet path bind with dlsym.
#include "ipgate/ipgate_driver.h"

#define IPGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace ig = kestrel::ipgate;
namespace ff = kestrel::fwfilter;

IPGATE_EXPORT std::uint32_t DriverEntry(const kestrel::coredriver::KernelExports* exports) {
  return ig::DriverEntry(exports);
}

IPGATE_EXPORT std::uint32_t IsVexUp() { return ig::Engine().Up() ? 1 : 0; }
IPGATE_EXPORT std::uint32_t isFirewallEnabled() { return ig::Engine().Enabled() ? 1 : 0; }
IPGATE_EXPORT ff::FilterFunction GetNdisTcpFiltFunc() { return ig::TcpFilter; }
IPGATE_EXPORT ff::FilterFunction GetNdisUdpFiltFunc() { return ig::UdpFilter; }
IPGATE_EXPORT ff::FilterFunction GetNdisIcmpFiltFunc() { return ig::IcmpFilter; }

// The packet filter's set-up: initNdisList and SetNdisShSys at its entry,
// UnSetNdisShSys at its stop.
IPGATE_EXPORT void initNdisList() { ig::Engine().PacketFilterAttached(false); }
IPGATE_EXPORT void SetNdisShSys() { ig::Engine().PacketFilterAttached(true); }
IPGATE_EXPORT void UnSetNdisShSys() { ig::Engine().PacketFilterAttached(false); }

IPGATE_EXPORT std::uint32_t IPFilterAlertComplete(void* registration, std::uint32_t answer, std::uint32_t kind,
                                                  std::uint32_t alert_code, std::uint32_t number, void* requester,
                                                  std::uint32_t length, const void* data) {
  return ig::AlertComplete(registration, answer, kind, alert_code, number, requester, length, data);
}

IPGATE_EXPORT std::uint32_t IpGateDecideConnection(const ff::ConnectionRecord* record, ff::VerdictCallback done,
                                                   void* context) {
  return ig::DecideConnection(record, done, context);
}
