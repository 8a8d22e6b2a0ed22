// The module's side of the core: registration through kernel export 2, the
// two device types it registers (0x8502 with its control codes, 0x8503 for
// the answers to its datagram questions), and the functions behind the
// module's exports by name (module_exports.cpp).
#pragma once
#include <cstdint>

#include "coredriver/kernel_exports.h"
#include "firewall/firewall_filter.h"
#include "ipgate/firewall_engine.h"

namespace kestrel::ipgate {

inline constexpr const char* kFilterName = "IPGATE";

std::uint32_t DriverEntry(const coredriver::KernelExports* exports);

// The module's one engine.
FirewallEngine& Engine();

// Slot 11 for device type 0x8502.
std::uint32_t DeviceControl(coredriver::FilterRegistration registration, std::uint32_t code, const void* input,
                            std::uint32_t input_length, void* output, std::uint32_t output_size,
                            std::uint32_t* returned);

// Slot 14, and the packet filter's pass-through IPFilterAlertComplete.
std::uint32_t AlertComplete(void* registration, std::uint32_t answer, std::uint32_t kind, std::uint32_t alert_code,
                            std::uint32_t number, void* requester, std::uint32_t length, const void* data);

// The packet filter functions (see firewall_filter.h).
std::uint32_t TcpFilter(std::uint32_t direction, std::uint32_t first_port, std::uint32_t destination,
                        std::uint32_t second_port, std::uint32_t source, const std::uint32_t* caller_tag);
std::uint32_t UdpFilter(std::uint32_t direction, std::uint32_t first_port, std::uint32_t destination,
                        std::uint32_t second_port, std::uint32_t source, const std::uint32_t* caller_tag);
std::uint32_t IcmpFilter(std::uint32_t direction, std::uint32_t code, std::uint32_t destination,
                         std::uint32_t type, std::uint32_t source, const std::uint32_t* caller_tag);

// A program's new connection, for the core's packet path.
std::uint32_t DecideConnection(const fwfilter::ConnectionRecord* record, fwfilter::VerdictCallback done,
                               void* context);

}  // namespace kestrel::ipgate
