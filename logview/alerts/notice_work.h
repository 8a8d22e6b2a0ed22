// The work of "NoUIThread": notices acted on without a dialog.
#pragma once
#include "alerts/alert_copy.h"
#include "alerts/alert_device.h"
#include "alerts/fragment_map.h"

namespace kestrel::vexlog {

// Where notice 10014 puts its text (machine scope).
inline constexpr const char* kFirewallStateKey = "FirewallState";
inline constexpr const char* kDashboardDescriptionValue = "Dashboard Event Log Description";
// Data offset of the text of notice 10014.
inline constexpr std::size_t kDescriptionOffset = 260;

// Acts on a notice (kind 4): 10001 feeds the fragment map, 10008 and 10011
// go to the core daemon on `device`, 10013 asks the dashboard and the
// service to shut down, 10014 stores its text and tells the dashboard.
// A notice whose data does not have the shape its id needs is ignored.
void DoNotice(const AlertCopy& alert, FragmentMap& fragments, AlertDevice& device);

}  // namespace kestrel::vexlog
