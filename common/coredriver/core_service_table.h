// The services that the core hands to a filter's initialisation callback.
// A filter keeps the pointer for its lifetime and reaches every facility of
// the core through it. Entries sit at the 32-bit byte offsets given in the
// comments, every one pointer wide; unlisted offsets are reserved and null.
// With 64-bit pointers every offset doubles (Offset64).
//
// Settings services read the machine scope (2) under "Software\ZVN\VEX\";
// key paths are relative to it. Every service may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coredriver/core_handles.h"
#include "coredriver/filter_descriptor.h"
#include "coredriver/transfer_records.h"

namespace kestrel::coredriver {

using AllocateService = void* (*)(std::size_t size, std::uint32_t pool_type);
using FreeService = void (*)(void* block);
// Device types already routed (the core's own included) are refused, and so
// is a descriptor whose size field is not kFilterDescriptorSize.
using RegisterService = FilterRegistration (*)(RegistrationCookie cookie, std::uint32_t device_type,
                                               std::uint32_t value_1, std::uint32_t value_2,
                                               std::uint32_t value_3, std::uint32_t value_4,
                                               const FilterDescriptor* descriptor);
using DeregisterService = std::uint32_t (*)(FilterRegistration registration);
using ContinueService = void (*)(PendingRequest request, std::uint32_t status);
using ReleaseBlockService = void (*)(PacketRecord* block, std::uint32_t status);
using ReleaseSendService = void (*)(SendRecord* request, std::uint32_t status);
using ReadNumberService = std::uint32_t (*)(int scope, const char* path, const char* name,
                                            std::uint32_t default_value);
using ReadStringService = std::uint32_t (*)(int scope, const char* path, const char* name,
                                            const char* default_text, char* buffer, std::uint32_t size);
using OpenKeyService = SettingsHandle (*)(int scope, const char* path);
using EnumNameService = std::uint32_t (*)(SettingsHandle handle, std::uint32_t index, char* buffer,
                                          std::uint32_t size);
using CloseKeyService = void (*)(SettingsHandle handle);
using ReadDataService = std::uint32_t (*)(int scope, const char* path, const char* name,
                                          const void* default_bytes, std::uint32_t default_length,
                                          void* output, std::uint32_t size);
// The data is copied before the service returns.
using RaiseAlertService = std::uint32_t (*)(std::uint32_t sender_type, std::uint32_t kind,
                                            std::uint32_t alert_code, std::uint32_t zero_1,
                                            std::uint32_t zero_2, std::uint32_t number, void* requester,
                                            std::uint32_t length, const void* data);
// The reply is copied before the service returns.
using DeliverReplyService = std::uint32_t (*)(ConnectionHandle connection, const void* reply,
                                              std::uint32_t length);
using HostNameService = void (*)(std::uint32_t address, char* buffer, std::uint32_t size);

struct CoreServiceTable {
  EmptySlot reserved_00;                        // 0x00
  AllocateService allocate;                     // 0x04: size in bytes, pool type (1) -> block or null
  FreeService free;                             // 0x08: block
  EmptySlot reserved_0c;                        // 0x0C
  EmptySlot reserved_10;                        // 0x10
  RegisterService register_filter;              // 0x14: cookie, device type, four registration values, descriptor -> registration or null
  DeregisterService deregister;                 // 0x18: the registration -> status
  EmptySlot reserved_1c;                        // 0x1C
  EmptySlot reserved_20;                        // 0x20
  EmptySlot reserved_24;                        // 0x24
  EmptySlot reserved_28;                        // 0x28
  ContinueService continue_disconnect;          // 0x2C: the request that slot 6 received, status
  ContinueService continue_flush;               // 0x30: the request that slot 7 received, status
  EmptySlot reserved_34;                        // 0x34
  ReleaseBlockService release_block;            // 0x38: the block of slot 9 (changed in place or not), status
  ReleaseSendService release_send;              // 0x3C: a request held by slot 10, status
  EmptySlot reserved_40;                        // 0x40
  EmptySlot reserved_44;                        // 0x44
  EmptySlot reserved_48;                        // 0x48
  EmptySlot reserved_4c;                        // 0x4C
  EmptySlot reserved_50;                        // 0x50
  EmptySlot reserved_54;                        // 0x54
  EmptySlot reserved_58;                        // 0x58
  ReadNumberService read_number;                // 0x5C: scope, key path, value name, default -> value
  EmptySlot reserved_60;                        // 0x60
  ReadNumberService read_byte;                  // 0x64: scope, key path, value name, default -> value (low 8 bits)
  EmptySlot reserved_68;                        // 0x68
  ReadStringService read_string;                // 0x6C: scope, key path, value name, default text, buffer, size -> length
  EmptySlot reserved_70;                        // 0x70
  EmptySlot reserved_74;                        // 0x74
  EmptySlot reserved_78;                        // 0x78
  OpenKeyService open_key;                      // 0x7C: scope, key path -> handle or null
  EmptySlot reserved_80;                        // 0x80
  EnumNameService enum_value_name;              // 0x84: handle, index, buffer, size -> Win32 status
  CloseKeyService close_key;                    // 0x88: handle
  EmptySlot reserved_8c;                        // 0x8C
  ReadDataService read_data;                    // 0x90: scope, key path, value name, default, default length, output, size -> bytes read
  EmptySlot reserved_94;                        // 0x94
  EmptySlot reserved_98;                        // 0x98
  EmptySlot reserved_9c;                        // 0x9C
  RaiseAlertService raise_alert;                // 0xA0: sender device type, kind, alert code, 0, 0, number, requester, length, data -> status
  EmptySlot reserved_a4;                        // 0xA4
  EmptySlot reserved_a8;                        // 0xA8
  DeliverReplyService deliver_reply;            // 0xAC: connection of the SendRecord, reply, length -> status
  HostNameService host_name;                    // 0xB0: IPv4 address (network order in memory), buffer, size -> name, empty when unknown
};

constexpr std::size_t Offset64(std::size_t offset_32) { return offset_32 * 2; }

static_assert(offsetof(CoreServiceTable, allocate) == Offset64(0x04));
static_assert(offsetof(CoreServiceTable, free) == Offset64(0x08));
static_assert(offsetof(CoreServiceTable, register_filter) == Offset64(0x14));
static_assert(offsetof(CoreServiceTable, deregister) == Offset64(0x18));
static_assert(offsetof(CoreServiceTable, continue_disconnect) == Offset64(0x2C));
static_assert(offsetof(CoreServiceTable, continue_flush) == Offset64(0x30));
static_assert(offsetof(CoreServiceTable, release_block) == Offset64(0x38));
static_assert(offsetof(CoreServiceTable, release_send) == Offset64(0x3C));
static_assert(offsetof(CoreServiceTable, read_number) == Offset64(0x5C));
static_assert(offsetof(CoreServiceTable, read_byte) == Offset64(0x64));
static_assert(offsetof(CoreServiceTable, read_string) == Offset64(0x6C));
static_assert(offsetof(CoreServiceTable, open_key) == Offset64(0x7C));
static_assert(offsetof(CoreServiceTable, enum_value_name) == Offset64(0x84));
static_assert(offsetof(CoreServiceTable, close_key) == Offset64(0x88));
static_assert(offsetof(CoreServiceTable, read_data) == Offset64(0x90));
static_assert(offsetof(CoreServiceTable, raise_alert) == Offset64(0xA0));
static_assert(offsetof(CoreServiceTable, deliver_reply) == Offset64(0xAC));
static_assert(offsetof(CoreServiceTable, host_name) == Offset64(0xB0));
static_assert(sizeof(CoreServiceTable) == Offset64(0xB4));

}  // namespace kestrel::coredriver
