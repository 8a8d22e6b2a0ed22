/*
 * Dispatches the control codes that query the filter or make it reload its configuration. Requests
 * with output write only when the caller's buffer can hold the whole answer, and otherwise leave
 * it untouched. Such a refusal and an unknown code both still return success, so the status does
 * not tell a caller whether anything was done. Reloads run to their end before the call returns.
 */
#include "pagesift/device_control.h"

#include <cstring>

#include "coredriver/filter_results.h"
#include "driverchannel/control_codes.h"
#include "pagesift/connection_lists.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/http_scb.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

void Statistics(void* output, std::uint32_t output_size, std::uint32_t* returned) {
  if (output_size < sizeof(HttpCounters)) return;
  // Summed into a local copy first, so the caller's buffer is written once and may have any
  // alignment.
  const HttpCounters counters = ReadCounters();
  std::memcpy(output, &counters, sizeof(counters));
  *returned = sizeof(counters);
}

// The host is read up to its first zero byte, "/" or ":", and never past
// the input that the caller passed.
void CookieRule(const void* input, std::uint32_t input_length, void* output, std::uint32_t output_size) {
  if (output_size < sizeof(std::uint32_t)) return;
  char host[kHostSize] = {};
  const auto* text = static_cast<const char*>(input);
  // Stopping at kHostSize - 1 leaves the last byte of the cleared array as the terminator. Input
  // "example.com:8080/a" gives the host "example.com".
  for (std::size_t i = 0; text && i < input_length && i < kHostSize - 1; ++i) {
    if (text[i] == '\0' || text[i] == '/' || text[i] == ':') break;
    host[i] = text[i];
  }
  // Until the hook is set, every host gets rule 0.
  const std::uint32_t rule = Hooks().cookie_rule_of ? Hooks().cookie_rule_of(host) : 0;
  std::memcpy(output, &rule, sizeof(rule));
}

}  // namespace

std::uint32_t DeviceControl(coredriver::FilterRegistration, std::uint32_t code, const void* input,
                            std::uint32_t input_length, void* output, std::uint32_t output_size,
                            std::uint32_t* returned) {
  *returned = 0;
  switch (code) {
    case driver::kCodeHttpVersion:
      // The size includes the terminating zero: seven characters need eight bytes.
      if (output_size >= sizeof(kVersionText)) {
        std::memcpy(output, kVersionText, sizeof(kVersionText));
        *returned = sizeof(kVersionText);
      }
      break;
    case driver::kCodeHttpStatistics:
      Statistics(output, output_size, returned);
      break;
    case driver::kCodeHttpResetStatistics:
      // Gauges are kept because open connections and held packets are still there and will be
      // counted down later.
      ResetCounters(true);
      break;
    case driver::kCodeHttpReloadSettingsFirst:
    case driver::kCodeHttpReloadSettings:
      LoadSettings();
      break;
    case driver::kCodeHttpReloadBlockLists:
    case driver::kCodeHttpReloadBlockListsSecond:
      LoadBlockLists();
      break;
    case driver::kCodeHttpReloadPorts:
      // Runs without the reload lock; the swap under the port lock ensures that each old list is
      // freed by only one caller.
      LoadPorts();
      break;
    case driver::kCodeHttpReloadAll:
      LoadAll();
      break;
    case driver::kCodeHttpCookieRule:
      CookieRule(input, input_length, output, output_size);
      break;
    default:
      break;
  }
  return coredriver::kStatusSuccess;
}

}  // namespace kestrel::pagesift
