// The exported entry of pagesift.so.
#include "pagesift/driver_entry.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t DriverEntry(
    const kestrel::coredriver::KernelExports* exports) {
  return kestrel::pagesift::DriverEntry(exports);
}
