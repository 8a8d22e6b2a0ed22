// Where the data of a core connection goes once the filter has let it pass:
// the application side (released received data, synthetic replies) and the
// network side (requests). The core calls these under the connection's lock,
// from whichever thread released the data; they must not call back into the
// connection.
#pragma once
#include <cstdint>
#include <span>

#include "vexdrv/owned_bytes.h"

namespace kestrel::vexdrv {

class ConnectionSink {
 public:
  virtual ~ConnectionSink() = default;

  // Received data, in the order it was received.
  virtual void ToApplication(std::span<const std::uint8_t> bytes) = 0;
  // The same, handed over with its storage so that a sink that queues it
  // need not copy it.
  virtual void PassToApplication(OwnedBytes bytes) { ToApplication(bytes.span()); }
  // A reply the filter made itself instead of sending a request.
  virtual void ReplyToApplication(std::span<const std::uint8_t> bytes) = 0;
  // A request on its way to the peer, as the filter left it.
  virtual void ToNetwork(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace kestrel::vexdrv
