// The records that the core lends to a filter: a received block and a send
// request. The core owns them; a filter keeps one only between the slot that
// handed it over and the service that gives it back. The field order is the
// original's with 64-bit pointers; the comments give the 32-bit offsets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coredriver/core_handles.h"

namespace kestrel::coredriver {

// One block of data received from the peer (slot 9, service 0x38).
struct PacketRecord {
  PacketRecord* link;         // 0: the filter chains its queue through it
  std::uint32_t reserved_4;   // 4: must be 0
  std::uint32_t length;       // 8: bytes at data
  std::uint8_t* data;         // 12: may be changed in place, length kept
  std::uint32_t reserved_16;  // 16: must be 0
  void* core_context;         // 20 to 28: the core's own; a filter leaves it alone
  std::uint32_t reserved_32;  // 32: must be 0
  std::uint32_t reserved_36;  // 36: must be 0
};

// Where the request data of a SendRecord lies.
struct SendBuffer {
  SendBuffer* next;           // 0: always null, one buffer per request
  std::uint32_t reserved_4;   // 4
  std::uint32_t reserved_8;   // 8
  std::uint8_t* data;         // 12: the request, changed in place by the filter
  std::uint32_t length;       // 16: bytes at data; the filter may lower it
};

// One request about to be sent (slot 10, service 0x3C).
struct SendRecord {
  std::uint32_t reserved_0;     // 0
  std::uint32_t reserved_4;     // 4
  ConnectionHandle connection;  // 8: names the connection to service 0xAC
  std::uint32_t reserved_12;    // 12
  SendBuffer* buffer;           // 16
};

static_assert(offsetof(PacketRecord, length) == 12 && offsetof(PacketRecord, data) == 16);
static_assert(offsetof(SendRecord, connection) == 8 && offsetof(SendRecord, buffer) == 24);
static_assert(offsetof(SendBuffer, data) == 16 && offsetof(SendBuffer, length) == 24);

}  // namespace kestrel::coredriver
