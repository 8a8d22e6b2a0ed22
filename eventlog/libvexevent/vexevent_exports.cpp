/*
 * Offers the library's functions through one table indexed by ordinal, built on the first request
 * and then shared by all callers. Most entries point straight at functions of the library; the
 * four for log types and log sizes point at global wrappers defined at the end. The type wrappers
 * add the control block, which their callers do not have, while the size wrappers only forward.
 */
#include "libvexevent/vexevent_exports.h"

#include "config/log_settings.h"
#include "read/argument_format.h"
#include "read/event_file_handle.h"
#include "read/event_format.h"
#include "read/event_walk.h"
#include "report/event_library.h"
#include "report/event_report.h"
#include "report/event_thread.h"
#include "security/memory_map.h"
#include "security/security_attributes.h"

namespace kestrel::eventlog {
namespace {

template <typename Fn>
AnyExport Entry(Fn fn) {
  // The cast erases the signature, so the compiler cannot notice a function stored under the wrong
  // ordinal. A caller must cast the entry back to the function's exact type before calling it.
  return reinterpret_cast<AnyExport>(fn);
}


VexEventExports BuildTable() {
  // The empty braces set every entry to null, so an ordinal that is not assigned below, such as
  // 16, can be recognised as absent.
  VexEventExports table{};
  table.entries[kOrdinalIsSecuritySupported] = Entry(&IsSecuritySupported);
  table.entries[kOrdinalIsAdministrator] = Entry(&IsAdministrator);
  table.entries[kOrdinalCreateAdminSecurityAttributes] = Entry(&CreateAdminSecurityAttributes);
  table.entries[kOrdinalCreateUserSecurityAttributes] = Entry(&CreateUserSecurityAttributes);
  table.entries[kOrdinalFreeSecurityAttributes] = Entry(&FreeSecurityAttributes);
  table.entries[kOrdinalELReportEvent] = Entry(&ELReportEvent);
  table.entries[kOrdinalCreateMemoryMap] = Entry(&CreateMemoryMap);
  table.entries[kOrdinalCloseMemoryMap] = Entry(&CloseMemoryMap);
  table.entries[kOrdinalEventCreateThread] = Entry(&EventCreateThread);
  table.entries[kOrdinalEventCloseThread] = Entry(&EventCloseThread);
  table.entries[kOrdinalEventGetFirst] = Entry(&EventGetFirst);
  table.entries[kOrdinalEventFileOpen] = Entry(&EventFileOpen);
  table.entries[kOrdinalEventFileClose] = Entry(&EventFileClose);
  table.entries[kOrdinalEventGetNext] = Entry(&EventGetNext);
  table.entries[kOrdinalEventGetPrev] = Entry(&EventGetPrev);
  table.entries[kOrdinalEventGetLast] = Entry(&EventGetLast);
  table.entries[kOrdinalEventFileReset] = Entry(&EventFileReset);
  table.entries[kOrdinalEventFormatRecord] = Entry(&EventFormatRecord);
  table.entries[kOrdinalEventGetStatistics] = Entry(&EventGetStatistics);
  table.entries[kOrdinalEventGet] = Entry(&EventGet);
  table.entries[kOrdinalIsSystemEventFile] = Entry(&IsSystemEventFile);
  table.entries[kOrdinalELTestEvent] = Entry(&ELTestEvent);
  table.entries[kOrdinalELPutEventData] = Entry(&ELPutEventData);
  table.entries[kOrdinalELReportEventRaw] = Entry(&ELReportEventRaw);
  table.entries[kOrdinalGetAllAccess] = Entry(&GetAllAccess);
  table.entries[kOrdinalCreateKeyModifyAdminSecurityAttributes] = Entry(&CreateKeyModifyAdminSecurityAttributes);
  table.entries[kOrdinalFreeAllAccess] = Entry(&FreeAllAccess);
  table.entries[kOrdinalELPutEventDataEx] = Entry(&ELPutEventDataEx);
  table.entries[kOrdinalEventFormatArguments] = Entry(&EventFormatArguments);
  // The leading colons pick the global wrappers. Without them the names would resolve to the
  // functions of this namespace; for the log types these also take a control block, and the erased
  // type would hide the mismatch.
  table.entries[kOrdinalEventGetLogTypes] = Entry(&::EventGetLogTypes);
  table.entries[kOrdinalEventSetLogTypes] = Entry(&::EventSetLogTypes);
  table.entries[kOrdinalEventGetLogSize] = Entry(&::EventGetLogSize);
  table.entries[kOrdinalEventSetLogSize] = Entry(&::EventSetLogSize);
  return table;
}

}  // namespace

const VexEventExports* VexEventExportTable() {
  // A local static is initialised once even when several threads arrive together, and the address
  // returned stays the same for as long as the library is loaded.
  static const VexEventExports table = BuildTable();
  return &table;
}

}  // namespace kestrel::eventlog

namespace el = kestrel::eventlog;

kestrel::err::Status EventGetLogTypes(const char* log_name, std::uint32_t* mask) {
  // The control block is fetched on each call and not kept, so the wrapper uses whichever one the
  // library holds at that moment.
  return el::EventGetLogTypes(el::EventControlBlock(), log_name, mask);
}

kestrel::err::Status EventSetLogTypes(const char* log_name, std::uint32_t mask) {
  return el::EventSetLogTypes(el::EventControlBlock(), log_name, mask);
}

kestrel::err::Status EventGetLogSize(const char* log_name, std::uint32_t* size) {
  // The el:: is essential: the bare name with these two arguments is this function itself and
  // would call itself without end. The same holds for the setter below.
  return el::EventGetLogSize(log_name, size);
}

kestrel::err::Status EventSetLogSize(const char* log_name, std::uint32_t size) {
  return el::EventSetLogSize(log_name, size);
}
