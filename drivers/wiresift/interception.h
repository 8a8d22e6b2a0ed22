// Attaching the packet filter to the IP traffic and detaching it: the IP
// firewall hook when it may be used, else NDIS interception of the protocol
// that carries IP over the adapters (and of the dial-up carrier).
#pragma once
#include <cstdint>

namespace kestrel::wiresift {

inline constexpr std::uint32_t kStatusNoProtocol = 0xC0010012;

// True when the core allows the IP firewall hook (ordinal 15 is not 2).
bool HookAllowed();

// kStatusSuccess when attached (or already), kStatusNoProtocol while no
// protocol to intercept is registered, 0xC0000001 while another attach or a
// detach runs, 0xC000009A when memory ran out (what was attached is undone).
std::uint32_t Attach();

// Removes the hook, or restores every replaced entry point, closes the own
// opens once no packet is in flight on them, and frees the records.
void Detach();

}  // namespace kestrel::wiresift
