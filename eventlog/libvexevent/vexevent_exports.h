// The exports of libvexevent bound by ordinal: an array of entry points
// indexed by the ordinal numbers, which the library gives by name through
// VexEventExportTable. Every entry is also exported by its own name with C
// linkage. Ordinals without an entry are null.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"

namespace kestrel::eventlog {

inline constexpr std::uint32_t kOrdinalIsSecuritySupported = 10;
inline constexpr std::uint32_t kOrdinalIsAdministrator = 11;
inline constexpr std::uint32_t kOrdinalCreateAdminSecurityAttributes = 12;
inline constexpr std::uint32_t kOrdinalCreateUserSecurityAttributes = 13;
inline constexpr std::uint32_t kOrdinalFreeSecurityAttributes = 14;
inline constexpr std::uint32_t kOrdinalELReportEvent = 15;
inline constexpr std::uint32_t kOrdinalCreateMemoryMap = 18;
inline constexpr std::uint32_t kOrdinalCloseMemoryMap = 19;
inline constexpr std::uint32_t kOrdinalEventCreateThread = 20;
inline constexpr std::uint32_t kOrdinalEventCloseThread = 21;
inline constexpr std::uint32_t kOrdinalEventGetFirst = 22;
inline constexpr std::uint32_t kOrdinalEventFileOpen = 23;
inline constexpr std::uint32_t kOrdinalEventFileClose = 24;
inline constexpr std::uint32_t kOrdinalEventGetNext = 25;
inline constexpr std::uint32_t kOrdinalEventGetPrev = 26;
inline constexpr std::uint32_t kOrdinalEventGetLast = 27;
inline constexpr std::uint32_t kOrdinalEventFileReset = 28;
inline constexpr std::uint32_t kOrdinalEventFormatRecord = 32;
inline constexpr std::uint32_t kOrdinalEventGetStatistics = 33;
inline constexpr std::uint32_t kOrdinalEventGet = 34;
inline constexpr std::uint32_t kOrdinalIsSystemEventFile = 38;
inline constexpr std::uint32_t kOrdinalELTestEvent = 39;
inline constexpr std::uint32_t kOrdinalELPutEventData = 40;
inline constexpr std::uint32_t kOrdinalELReportEventRaw = 41;
inline constexpr std::uint32_t kOrdinalGetAllAccess = 42;
inline constexpr std::uint32_t kOrdinalCreateKeyModifyAdminSecurityAttributes = 43;
inline constexpr std::uint32_t kOrdinalFreeAllAccess = 44;
inline constexpr std::uint32_t kOrdinalELPutEventDataEx = 45;
inline constexpr std::uint32_t kOrdinalEventFormatArguments = 46;
inline constexpr std::uint32_t kOrdinalEventGetLogTypes = 47;
inline constexpr std::uint32_t kOrdinalEventSetLogTypes = 48;
inline constexpr std::uint32_t kOrdinalEventGetLogSize = 49;
inline constexpr std::uint32_t kOrdinalEventSetLogSize = 50;

inline constexpr std::uint32_t kVexEventTableSize = 51;  // ordinals 0 to 50

// Any entry point; cast back to its own type before calling.
using AnyExport = void (*)();

struct VexEventExports {
  AnyExport entries[kVexEventTableSize];
};

// The name the table is found by (dlsym).
inline constexpr const char* kExportTableName = "VexEventExportTable";
using ExportTableFn = const VexEventExports* (*)();

extern "C" const VexEventExports* VexEventExportTable();

}  // namespace kestrel::eventlog

// The exported log-settings calls take the log's key name; the library
// passes its own control block (none while it is not ready) to the calls of
// the same names in config/log_settings.h.
extern "C" {
kestrel::err::Status EventGetLogTypes(const char* log_name, std::uint32_t* mask);
kestrel::err::Status EventSetLogTypes(const char* log_name, std::uint32_t mask);
kestrel::err::Status EventGetLogSize(const char* log_name, std::uint32_t* size);
kestrel::err::Status EventSetLogSize(const char* log_name, std::uint32_t size);
}
