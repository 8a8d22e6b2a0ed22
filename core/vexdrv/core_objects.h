// What the opaque handles of the module interface point to in this core.
// Modules never look inside; the core checks every handle that a module
// passes back against its own tables before using it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "coredriver/filter_descriptor.h"
#include "coredriver/kernel_exports.h"

namespace kestrel::coredriver {

// A filter name that a module announced through export 2; its address is the
// registration cookie given to the initialisation callback.
struct CoreCookie {
  std::string filter_name;
  InitCallback init = nullptr;
  std::string module_name;
  bool initialised = false;
};

// A registered descriptor, with the device type whose codes go to its slot 11.
struct CoreRegistration {
  std::string filter_name;
  std::uint32_t device_type = 0;
  std::array<std::uint32_t, 4> values{};  // as the filter passed them
  const FilterDescriptor* descriptor = nullptr;
};

// A disconnect or flush handed to slot 6 or 7.
struct CoreRequest {
  enum class Kind { kDisconnect, kFlush };
  Kind kind;
};

// The core's connections derive from this.
struct CoreConnection {};

}  // namespace kestrel::coredriver
