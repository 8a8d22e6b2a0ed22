// The entry points that replace those of intercepted bindings and protocols:
// each finds its binding record, counts the bytes, classifies when the
// firewall is on and calls the previous entry point unless the packet is
// dropped. Frames whose look-ahead is short are completed with the driver's
// own packets and buffers before they are classified and indicated whole.
#pragma once
#include <cstdint>

#include "ndis/ndis.h"

namespace kestrel::wiresift {

struct Replacements {
  ndis::ReceiveHandler receive;
  ndis::TransferDataCompleteHandler transfer_data_complete;
  ndis::ReceivePacketHandler receive_packet;
  ndis::SendHandler send;
  ndis::SendPacketsHandler send_packets;
};

// The replacements for the protocol in slot `slot` (below kProtocolSlots) and its bindings.
const Replacements& ReplacementsFor(std::uint32_t slot);

// The handlers of the driver's own protocol "WIRESIFT": they complete its
// opens, closes and data transfers; it takes no traffic itself.
ndis::ProtocolCharacteristics OwnProtocolCharacteristics();

}  // namespace kestrel::wiresift
