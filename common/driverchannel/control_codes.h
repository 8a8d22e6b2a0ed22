// The control device of the core daemon and every control code that user
// mode sends to it. A code is device type x 65536 + function x 4 + 3: access
// "any", transfer method "neither" (the handler gets the caller's pointers as
// they are, so an input pointer may carry a plain value with length 0, and
// the returned count need not count bytes). Functions start at 0x800.
#pragma once
#include <cstdint>
#include <string_view>

namespace kestrel::driver {

inline constexpr std::string_view kDeviceName = "\\\\.\\Vexdrv";

// Device types.
inline constexpr std::uint16_t kDeviceCore = 0x8301;          // the core daemon itself
inline constexpr std::uint16_t kDeviceHttpFilter = 0x8501;    // the HTTP filter module
inline constexpr std::uint16_t kDeviceFirewall = 0x8502;      // the firewall engine
inline constexpr std::uint16_t kDeviceHostNames = 0x8505;     // the core daemon's host-name table
inline constexpr std::uint16_t kDevicePacketFilter = 0x8507;  // the packet filter module

constexpr std::uint32_t ControlCode(std::uint32_t device_type, std::uint32_t function) {
  return device_type * 65536 + function * 4 + 3;
}

// Core daemon. Input -> output as the senders use them.
inline constexpr std::uint32_t kCodeCoreVersion = 0x83012003;              // none -> version text, up to 64 bytes
inline constexpr std::uint32_t kCodeQueueEvent = 0x830121A7;               // event record -> 4-byte status word
inline constexpr std::uint32_t kCodeRegisterLoggingEvent = 0x830121AB;     // handle as plain value
inline constexpr std::uint32_t kCodeUnregisterLoggingEvent = 0x830121AF;   // handle as plain value
inline constexpr std::uint32_t kCodeGetLogControlBlock = 0x830121B3;       // -> the shared log control block
inline constexpr std::uint32_t kCodeReleaseLogControlBlock = 0x830121B7;   // the block's address, 4 bytes
inline constexpr std::uint32_t kCodeLoggingThreadStopped = 0x830121BB;     // no buffers
inline constexpr std::uint32_t kCodeRegisterAlertListener = 0x830121BF;    // plain value -> 4-byte registration
inline constexpr std::uint32_t kCodeUnregisterAlertListener = 0x830121C3;  // registration, 4 bytes
inline constexpr std::uint32_t kCodeFetchAlert = 0x830121C7;               // -> next alert record, 2096 bytes
inline constexpr std::uint32_t kCodeReturnAlert = 0x830121CB;              // answered alert record
inline constexpr std::uint32_t kCodeFiltersPresent = 0x830121CF;           // -> 4 bytes, nonzero = present
inline constexpr std::uint32_t kCodeFilteringEnabled = 0x830121D7;         // -> 4 bytes, 1 = enabled
inline constexpr std::uint32_t kCodeSetFilteringEnabled = 0x830121DB;      // 4 bytes: 1 enable, 0 disable
inline constexpr std::uint32_t kCodeLoadFilters = 0x830121E3;              // "ALL\0"
inline constexpr std::uint32_t kCodeUnloadFilters = 0x830121E7;            // "ALL\0"
inline constexpr std::uint32_t kCodeConnectionTable = 0x830121EF;          // -> records of 308 bytes
inline constexpr std::uint32_t kCodeConnectionTableSize = 0x830121F3;      // -> 12 bytes, word 3 = table size
inline constexpr std::uint32_t kCodeTrafficTotals = 0x830121F7;            // -> nine 32-bit words
inline constexpr std::uint32_t kCodeShutdownNotice = 0x83012207;           // no buffers
inline constexpr std::uint32_t kCodeLearnHostName = 0x8301220B;            // 224 bytes: address, name at 96
// Kestrel's own, function 0x8C0: the daemon writes a value of a log key for a
// process that cannot write the machine hive (eventlog/config/log_value_request.h).
inline constexpr std::uint32_t kCodeSetLogValue = 0x83012303;  // LogValueRequest -> 4-byte registry status

// HTTP filter module.
inline constexpr std::uint32_t kCodeHttpVersion = 0x85012003;
inline constexpr std::uint32_t kCodeHttpReloadSettingsFirst = 0x85012007;  // same as kCodeHttpReloadSettings
inline constexpr std::uint32_t kCodeHttpReloadSettings = 0x8501200B;
inline constexpr std::uint32_t kCodeHttpReloadBlockLists = 0x8501200F;
inline constexpr std::uint32_t kCodeHttpStatistics = 0x85012013;
inline constexpr std::uint32_t kCodeHttpResetStatistics = 0x85012017;
inline constexpr std::uint32_t kCodeHttpReloadBlockListsSecond = 0x8501201B;  // same as kCodeHttpReloadBlockLists
inline constexpr std::uint32_t kCodeHttpReloadPorts = 0x8501201F;
inline constexpr std::uint32_t kCodeHttpCookieRule = 0x85012023;  // host name -> 4 bytes: 2 permit, 1 block, 0 none
inline constexpr std::uint32_t kCodeHttpReloadAll = 0x85012027;

// Firewall engine.
inline constexpr std::uint32_t kCodeFirewallReload = 0x85022007;         // -> 4 bytes, not read
inline constexpr std::uint32_t kCodeFirewallCounters = 0x8502200B;       // -> six pairs (allowed, rejected)
inline constexpr std::uint32_t kCodeFirewallResetCounters = 0x8502200F;  // no buffers
inline constexpr std::uint32_t kCodeFirewallRuleTest = 0x8502201B;       // 284-byte connection record -> 12 bytes
inline constexpr std::uint32_t kCodeSessionStartNotice = 0x85022027;     // no buffers
inline constexpr std::uint32_t kCodeLogOffNotice = 0x8502202B;           // no buffers

// Host-name table.
inline constexpr std::uint32_t kCodeHostNameOfAddress = 0x85052007;    // 4-byte address -> name text
inline constexpr std::uint32_t kCodeAddressesOfHostName = 0x8505200B;  // name with zero -> count of addresses
inline constexpr std::uint32_t kCodeHostNamesNotice = 0x8505200F;      // no buffers

// Packet filter module.
inline constexpr std::uint32_t kCodePacketVersion = 0x85072003;
inline constexpr std::uint32_t kCodePacketByteCounters = 0x85072007;
inline constexpr std::uint32_t kCodePacketResetCounters = 0x8507200B;
inline constexpr std::uint32_t kCodePacketIcmpFilterOn = 0x8507200F;

}  // namespace kestrel::driver
