// The exported entry of wiresift.so.
#include "wiresift/driver_entry.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t DriverEntry(
    const kestrel::coredriver::KernelExports* exports) {
  return kestrel::wiresift::DriverEntry(exports);
}
