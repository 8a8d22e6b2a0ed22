// The windows of this session that the alert threads look for and tell:
// the dashboard's hidden window and the service's window.
#pragma once
#include <cstdint>
#include <string_view>

namespace kestrel::vexlog {

inline constexpr std::string_view kDashboardClass = "ZVN PLXApp Class";
inline constexpr std::string_view kServiceClass = "zvn plx";

inline constexpr std::uint32_t kVxmShutdown = 3024;
inline constexpr std::uint32_t kVxmNewEvent = 3030;

// Whether the dashboard runs (a window of its class exists).
bool DashboardRunning();

// Posts the message (no parameters) to the window of the class, when one exists.
void PostToWindowClass(std::string_view class_name, std::uint32_t msg);

}  // namespace kestrel::vexlog
