/*
 * Carries out notices, choosing the action by alert code once the kind is known to be a notice.
 * The action is a change to the fragment map, requests on the device, or a stored setting and
 * messages posted to window classes. Nothing is reported back to the caller, and codes without a
 * case do nothing.
 */
#include "alerts/notice_work.h"

#include <algorithm>
#include <string>

#include "alerts/desktop_windows.h"
#include "alerts/host_addresses.h"
#include "driverchannel/control_codes.h"
#include "settings/settings.h"

namespace kestrel::vexlog {
namespace {

// Takes the text from the fixed offset up to its first NUL. Data that stops at the offset, or has
// no NUL after it, stores and posts nothing.
void StoreDescription(std::span<const std::uint8_t> data) {
  if (data.size() <= kDescriptionOffset) return;
  const auto text = data.subspan(kDescriptionOffset);
  const auto end = std::find(text.begin(), text.end(), 0);
  if (end == text.end()) return;
  const std::string description(text.begin(), end);
  settings::SettingsWriteString(settings::ScopeMachine, kFirewallStateKey, kDashboardDescriptionValue,
                                description.c_str());
  // Posted after the write, so the new text is already in the setting when the message goes out.
  PostToWindowClass(kDashboardClass, kVxmNewEvent);
}

}  // namespace

void DoNotice(const AlertCopy& alert, FragmentMap& fragments, AlertDevice& device) {
  const coredriver::AlertHead& head = alert.head();
  if (head.kind != coredriver::kAlertKindNotice) return;
  switch (head.alert_code) {
    case 10001:
      fragments.Add(head.values[0], head.values[1], alert.data());
      break;
    case 10008:
      device.Request(driver::kCodeHostNamesNotice, nullptr, 0, nullptr, 0, nullptr);
      break;
    case 10011:
      RegisterHostAddresses(device);
      break;
    case 10013:
      PostToWindowClass(kDashboardClass, kVxmShutdown);
      PostToWindowClass(kServiceClass, kVxmShutdown);
      break;
    case 10014:
      StoreDescription(alert.data());
      break;
    default:
      break;
  }
}

}  // namespace kestrel::vexlog
