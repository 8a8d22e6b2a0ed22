// The exported entry of pagesift.so.
#include "pagesift/assistant_hooks.h"
#include "pagesift/driver_entry.h"
#include "pagesift/config_hooks.h"
#include "pagesift/page_filters.h"
#include "pagesift/parser_hooks.h"

// Fills the parser, page filter, configuration, header filter and assistant hooks, then hands the
// kernel's exports to the module's own start routine and returns its status unchanged.
extern "C" __attribute__((visibility("default"))) std::uint32_t DriverEntry(
    const kestrel::coredriver::KernelExports* exports) {
  kestrel::pagesift::UseParser(kestrel::pagesift::Hooks());
  kestrel::pagesift::UsePageFilters(kestrel::pagesift::Hooks());
  kestrel::pagesift::UseConfig(kestrel::pagesift::Hooks());
  kestrel::pagesift::UseHeaderFilters(kestrel::pagesift::Hooks());
  kestrel::pagesift::UseAssistant(kestrel::pagesift::Hooks());
  // The qualification matters: a bare DriverEntry here would name this exported function and
  // recurse.
  return kestrel::pagesift::DriverEntry(exports);
}
