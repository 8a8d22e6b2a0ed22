// The exported entry of pagesift.so.
#include "pagesift/driver_entry.h"
#include "pagesift/parser_hooks.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t DriverEntry(
    const kestrel::coredriver::KernelExports* exports) {
  kestrel::pagesift::UseParser(kestrel::pagesift::Hooks());
  return kestrel::pagesift::DriverEntry(exports);
}
