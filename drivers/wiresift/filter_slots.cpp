/*
 * Connects the core's filter slots to this driver: shutdown undoes the registrations, stop hands
 * over to StopDriver, and alert answers go on to the firewall engine.
 */
#include "wiresift/filter_slots.h"

#include "coredriver/filter_results.h"
#include "wiresift/device_control.h"
#include "wiresift/driver_state.h"
#include "wiresift/setup_thread.h"

namespace kestrel::wiresift {

namespace {

using namespace coredriver;

// The remaining steps run whatever deregister returns, and its status is the result. No record may
// still be in use, since DropRecord frees through the pool that is reset here.
std::uint32_t Shutdown(FilterRegistration registration) {
  DriverState& d = Driver();
  const std::uint32_t status = d.services->deregister(registration);
  d.registration = nullptr;
  if (d.own_protocol) {
    ndis::DeregisterProtocol(d.own_protocol);
    d.own_protocol = nullptr;
  }
  d.binding_records.reset();
  return status;
}

// The answers of the firewall questions that this driver's filter calls raised.
std::uint32_t AlertAnswer(FilterRegistration registration, std::uint32_t answer, std::uint32_t kind,
                          std::uint32_t alert_code, std::uint32_t number, void* requester, std::uint32_t length,
                          const void* data) {
  const fwfilter::AlertCompleteFn complete = Driver().gate.alert_complete;
  if (!complete) return kStatusUnsuccessful;
  return complete(registration, answer, kind, alert_code, number, requester, length, data);
}

std::uint32_t Stop(FilterRegistration) {
  StopDriver();
  return kStatusSuccess;
}

}  // namespace

// Position decides the slot: after the size, Shutdown is 1, DeviceControl 11, AlertAnswer 14 and
// Stop 18, so the null entries between them must keep their number.
const FilterDescriptor kFilterDescriptor = {
    kFilterDescriptorSize,
    Shutdown,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    DeviceControl,
    nullptr,
    nullptr,
    AlertAnswer,
    nullptr,
    nullptr,
    nullptr,
    Stop,
};

}  // namespace kestrel::wiresift
