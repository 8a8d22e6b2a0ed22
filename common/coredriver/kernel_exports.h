// The core's exports to its filter modules, bound by ordinal: an array of
// entry points indexed by the ordinal numbers, handed to each module's
// DriverEntry. Ordinals without an entry are null.
//
//   2   filter name, initialisation callback -> status; the core later calls
//       the callback with a registration cookie and its service table
//   3   scope (2), key path, value name, default -> number setting
//   4   one event: log id, source id, message id, event type, then pairs of
//       argument type and value, ended by type 0 -> 0, or -1 (log id above
//       15, type above 31, message id below 1000), 2 (invalid type), 901
//       (argument data reaching 512 bytes). Types and 32-bit values are
//       passed as unsigned int (int literals do), addresses as pointers,
//       counts as unsigned int, types 28 and 29 as std::uint64_t.
//   5   close a key handle of ordinal 7
//   6   handle, index, buffer, size -> 0 while a value name was stored
//   7   scope (2), key path -> handle or null
//   8   handle, index, buffer, size -> 0 while a subkey name was stored,
//       kStatusBufferOverflow for a name too long (skip it)
//   12  local port, IP protocol -> low byte nonzero when the core itself
//       watches that port
//   13  -> nonzero while the core is active
//   14  -> a status; called once before attach retries
//   15  -> 2 when the IP firewall hook must not be used
//   16  module name ("IPGATE") -> handle of that loaded module, null when none
//   17  give back a handle of ordinal 16
#pragma once
#include <cstdint>

#include "coredriver/core_handles.h"
#include "coredriver/core_service_table.h"

namespace kestrel::coredriver {

inline constexpr std::uint32_t kOrdinalRegisterDriver = 2;
inline constexpr std::uint32_t kOrdinalReadNumber = 3;
inline constexpr std::uint32_t kOrdinalReportEvent = 4;
inline constexpr std::uint32_t kOrdinalCloseKey = 5;
inline constexpr std::uint32_t kOrdinalEnumValueName = 6;
inline constexpr std::uint32_t kOrdinalOpenKey = 7;
inline constexpr std::uint32_t kOrdinalEnumKeyName = 8;
inline constexpr std::uint32_t kOrdinalPortWatched = 12;
inline constexpr std::uint32_t kOrdinalCoreActive = 13;
inline constexpr std::uint32_t kOrdinalBeforeAttachRetries = 14;
inline constexpr std::uint32_t kOrdinalIpHookMode = 15;
inline constexpr std::uint32_t kOrdinalObtainModule = 16;
inline constexpr std::uint32_t kOrdinalReleaseModule = 17;

// Ordinal 15's answer: the IP firewall hook must not be used.
inline constexpr std::uint32_t kIpHookNotAvailable = 2;

// (registration cookie, service table) -> 0.
using InitCallback = std::uint32_t (*)(RegistrationCookie cookie, const CoreServiceTable* services);

using RegisterDriverExport = std::uint32_t (*)(const char* filter_name, InitCallback init);
using ReadNumberExport = std::uint32_t (*)(int scope, const char* path, const char* name,
                                           std::uint32_t default_value);
using ReportEventExport = std::int32_t (*)(std::uint32_t log_id, std::uint32_t source_id,
                                           std::uint32_t message_id, std::uint32_t event_type, ...);
using CloseKeyExport = void (*)(SettingsHandle handle);
using EnumNameExport = std::uint32_t (*)(SettingsHandle handle, std::uint32_t index, char* buffer,
                                         std::uint32_t size);
using OpenKeyExport = SettingsHandle (*)(int scope, const char* path);
using PortWatchedExport = std::uint32_t (*)(std::uint32_t local_port, std::uint32_t ip_protocol);
using StatusExport = std::uint32_t (*)();
using ObtainModuleExport = ModuleHandle (*)(const char* name);
using ReleaseModuleExport = void (*)(ModuleHandle module);

template <std::uint32_t Ordinal>
struct ExportType;
template <> struct ExportType<2> { using Type = RegisterDriverExport; };
template <> struct ExportType<3> { using Type = ReadNumberExport; };
template <> struct ExportType<4> { using Type = ReportEventExport; };
template <> struct ExportType<5> { using Type = CloseKeyExport; };
template <> struct ExportType<6> { using Type = EnumNameExport; };
template <> struct ExportType<7> { using Type = OpenKeyExport; };
template <> struct ExportType<8> { using Type = EnumNameExport; };
template <> struct ExportType<12> { using Type = PortWatchedExport; };
template <> struct ExportType<13> { using Type = StatusExport; };
template <> struct ExportType<14> { using Type = StatusExport; };
template <> struct ExportType<15> { using Type = StatusExport; };
template <> struct ExportType<16> { using Type = ObtainModuleExport; };
template <> struct ExportType<17> { using Type = ReleaseModuleExport; };

// Any entry point; cast back to its ExportType before calling.
using AnyExport = void (*)();

inline constexpr std::uint32_t kExportTableSize = 18;  // ordinals 0 to 17

struct KernelExports {
  AnyExport entries[kExportTableSize];

  // The entry of an ordinal with its own type; null when the core has none.
  template <std::uint32_t Ordinal>
  typename ExportType<Ordinal>::Type Get() const {
    static_assert(Ordinal < kExportTableSize);
    return reinterpret_cast<typename ExportType<Ordinal>::Type>(entries[Ordinal]);
  }

  template <std::uint32_t Ordinal>
  void Set(typename ExportType<Ordinal>::Type entry) {
    static_assert(Ordinal < kExportTableSize);
    entries[Ordinal] = reinterpret_cast<AnyExport>(entry);
  }
};

// Every module exports this by name, with C linkage:
//   extern "C" std::uint32_t DriverEntry(const KernelExports* exports);
// It binds the exports it needs, registers through ordinal 2 and returns
// kStatusSuccess; any other result makes the core unload the module.
using DriverEntryFn = std::uint32_t (*)(const KernelExports* exports);
inline constexpr const char* kDriverEntryName = "DriverEntry";

}  // namespace kestrel::coredriver
