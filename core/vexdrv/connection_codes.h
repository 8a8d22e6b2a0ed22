// The control codes of the connection table (connection_table.h), no input:
//   0x830121F3  12 bytes: ConnectionTableSize; fails for a smaller output
//   0x830121EF  as many whole records as the output holds; count = their
//               bytes (a table that grew since 0x830121F3 is cut)
//   0x830121F7  36 bytes: TrafficTotals; fails for a smaller output
// The table's range of codes is attached to the daemon's device while a
// ConnectionCodes lives.
#pragma once
#include <cstdint>

#include "vexdrv/connection_table.h"

namespace kestrel::vexdrv {

// A device handler's arguments.
bool ConnectionTableControl(ConnectionTable& table, std::uint32_t code, void* output, std::uint32_t output_size,
                            std::uint32_t* returned);

class ConnectionCodes {
 public:
  explicit ConnectionCodes(ConnectionTable& table);
  ~ConnectionCodes();
  ConnectionCodes(const ConnectionCodes&) = delete;
  ConnectionCodes& operator=(const ConnectionCodes&) = delete;

  bool attached() const { return attached_; }

 private:
  bool attached_ = false;
};

}  // namespace kestrel::vexdrv
