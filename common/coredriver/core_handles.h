// Opaque handles that the core daemon hands to its filter modules. A module
// only passes them back; what they point to is the core's.
#pragma once

namespace kestrel::coredriver {

// One connection of the core, named by the connection callbacks and by the
// SendRecord; the delivery of synthetic replies names it again.
struct CoreConnection;
using ConnectionHandle = CoreConnection*;

// Given to the initialisation callback; passed back when registering.
struct CoreCookie;
using RegistrationCookie = CoreCookie*;

// The answer of the register service; the core passes it as the first
// argument of every descriptor slot, and the shutdown slot gives it back to
// the deregister service.
struct CoreRegistration;
using FilterRegistration = CoreRegistration*;

// A disconnect or flush that a filter has taken over (slots 6 and 7), handed
// back through the continue services.
struct CoreRequest;
using PendingRequest = CoreRequest*;

// An open settings key of the enumeration calls.
using SettingsHandle = void*;

// A loaded module obtained by name (kernel exports 16 and 17): a handle that
// dlsym() binds the module's exports by name with.
using ModuleHandle = void*;

}  // namespace kestrel::coredriver
