// The IP firewall hook: every IP datagram of the packet path, with its
// direction, is counted and classified; the hook answers forward or drop.
#pragma once
#include "iphook/ip_hook.h"

namespace kestrel::wiresift {

iphook::Verdict HookRoutine(const iphook::Datagram& datagram, void* context);

// Adds the hook: on success the hook is in use, events 1201 (and 1202,
// 1204 by the switches) are reported and the interception becomes active.
bool AddHook();
// Removes the hook in use; the interception returns to idle.
void RemoveHook();

}  // namespace kestrel::wiresift
