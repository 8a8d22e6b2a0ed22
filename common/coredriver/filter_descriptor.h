// The callback table that a filter registers with the core (service 0x14):
// a size field and 18 slots in a fixed order; empty slots hold null. The core
// calls the slots on any thread, concurrently, also for one connection.
//
// Every slot gets the filter's registration as argument 1; the arguments
// after it are numbered as the filters number them. Slots marked "no role"
// are never called and must stay null.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coredriver/core_handles.h"
#include "coredriver/transfer_records.h"

namespace kestrel::coredriver {

// Slot 1 and slot 18: the registration -> status.
using ShutdownSlot = std::uint32_t (*)(FilterRegistration registration);
using StopSlot = std::uint32_t (*)(FilterRegistration registration);

// Slots 3 and 4 (9 arguments): 2 connection, 3 local port, 4 remote port,
// 5 local IPv4 address, 6 process id, 7 remote IPv4 address (both in network
// order in memory), 8 process image name (zero-terminated), 9 address of the
// connection's context slot -> kConnectFilter or kConnectIgnore.
using ConnectSlot = std::uint32_t (*)(FilterRegistration registration, ConnectionHandle connection,
                                      std::uint32_t local_port, std::uint32_t remote_port,
                                      std::uint32_t local_address, std::uint32_t process_id,
                                      std::uint32_t remote_address, const char* image_name, void** context);

// Slots 6 and 7 (4 arguments): 2 connection, 3 the request to hand back to
// service 0x2C or 0x30, 4 context slot -> kPending when the filter hands the
// request back later, else the core goes on at once.
using PendingSlot = std::uint32_t (*)(FilterRegistration registration, ConnectionHandle connection,
                                      PendingRequest request, void** context);

// Slot 8 (4 arguments): the send queue of the connection is flushed -> status.
using FlushSendSlot = std::uint32_t (*)(FilterRegistration registration, ConnectionHandle connection,
                                        void* unused, void** context);

// Slot 9 (4 arguments): 3 a received block -> kPending: the block is the
// filter's until service 0x38 gives it back (also from another thread, later).
using ReceiveSlot = std::uint32_t (*)(FilterRegistration registration, ConnectionHandle connection,
                                      PacketRecord* block, void** context);

// Slot 10 (4 arguments): 3 a request about to be sent -> kSendAsIs,
// kSendAnswered or kPending (then service 0x3C releases it).
using SendSlot = std::uint32_t (*)(FilterRegistration registration, ConnectionHandle connection,
                                   SendRecord* request, void** context);

// Slot 11 (7 arguments): 2 control code, 3 input (the caller's plain value
// when the input length is 0), 4 input length, 5 output, 6 output size,
// 7 returned count -> kStatusSuccess when the request succeeded.
using DeviceControlSlot = std::uint32_t (*)(FilterRegistration registration, std::uint32_t code,
                                            const void* input, std::uint32_t input_length, void* output,
                                            std::uint32_t output_size, std::uint32_t* returned);

// Slot 14 (8 arguments): the answer to an alert raised through service 0xA0:
// 2 answer, 3 kind, 4 alert code, 5 number, 6 requester, 7 data length,
// 8 data, each as the filter raised it -> status.
using AlertAnswerSlot = std::uint32_t (*)(FilterRegistration registration, std::uint32_t answer,
                                          std::uint32_t kind, std::uint32_t alert_code, std::uint32_t number,
                                          void* requester, std::uint32_t length, const void* data);

// Slot 15 (3 arguments): 2 connection, 3 context slot: drop everything now.
using CloseSlot = std::uint32_t (*)(FilterRegistration registration, ConnectionHandle connection,
                                    void** context);

// A slot without a role.
using EmptySlot = void (*)();

struct FilterDescriptor {
  std::uint32_t size;                  // kFilterDescriptorSize
  ShutdownSlot shutdown;               // 1
  EmptySlot slot_2;                    // 2: no role
  ConnectSlot connect;                 // 3
  ConnectSlot connect_completed;       // 4
  EmptySlot slot_5;                    // 5: no role
  PendingSlot disconnect;              // 6
  PendingSlot flush_receive_queue;     // 7
  FlushSendSlot flush_send_queue;      // 8
  ReceiveSlot receive;                 // 9
  SendSlot send;                       // 10
  DeviceControlSlot device_control;    // 11
  EmptySlot slot_12;                   // 12: no role
  EmptySlot slot_13;                   // 13: no role
  AlertAnswerSlot alert_answer;        // 14
  CloseSlot close;                     // 15
  EmptySlot slot_16;                   // 16: no role
  EmptySlot slot_17;                   // 17: no role
  StopSlot stop;                       // 18
};

// 76 (0x4C) with 32-bit pointers; with 64-bit pointers the size field is
// padded to 8 bytes, then 18 slots of 8 bytes: 152.
inline constexpr std::uint32_t kFilterDescriptorSize = 8 + 18 * 8;
static_assert(sizeof(FilterDescriptor) == kFilterDescriptorSize);
static_assert(offsetof(FilterDescriptor, shutdown) == 8 && offsetof(FilterDescriptor, stop) == 8 + 17 * 8);

}  // namespace kestrel::coredriver
