// Stands in for the IP firewall hook of the TCP/IP driver: one hook function,
// registered by a module in vexdrv's process, sees every IP datagram that the
// packet path holds and answers whether it goes on or is dropped.
//
// Datagrams start at the IP header; there is no link-level header. The hook
// runs on the packet path's verdict thread, one datagram at a time, and must
// not wait there: every other packet waits behind it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/win32_errors.h"

namespace kestrel::iphook {

// The values are those of the first word of the hook context.
enum class Direction : std::uint32_t { kTransmit = 0, kReceive = 1 };

// The values are the hook's own answers: forward 0, drop 1.
enum class Verdict : std::uint32_t { kForward = 0, kDrop = 1 };

struct Datagram {
  const std::uint8_t* bytes = nullptr;  // the whole datagram, IP header first
  std::size_t length = 0;
  Direction direction = Direction::kReceive;
  std::uint32_t interface_index = 0;  // the receiving or sending interface; 0 when unknown
};

using HookFunction = Verdict (*)(const Datagram& datagram, void* context);

// kSuccess; kInvalidParameter for a null hook; kAlreadyExists while another
// hook is registered (there is one hook, as on the original).
err::Status RegisterIpHook(HookFunction hook, void* context);

// kSuccess once `hook` is off: when this returns, no call of it is running
// and none follows, so its module may be unloaded. kFileNotFound when `hook`
// is not the registered one. Must not be called from inside the hook.
err::Status UnregisterIpHook(HookFunction hook);

// True while a packet path delivers datagrams (vexdrv --packet-filter).
bool IpHookAvailable();

// The packet path's side ---------------------------------------------------

// Marks the packet path as running or stopped; counted, so that nested
// starts and stops pair up.
void AnnouncePacketPath(bool running);

// Hands one datagram to the registered hook; kForward when there is none.
Verdict DeliverDatagram(const Datagram& datagram);

}  // namespace kestrel::iphook
