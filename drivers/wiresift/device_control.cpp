/*
 * Answers control codes from the shared driver state: queries copy their data out, the others
 * change counters or a switch. A query whose output buffer is too small also returns 0, so the
 * caller can tell just by *returned staying 0.
 */
#include "wiresift/device_control.h"

#include <cstring>

#include "driverchannel/control_codes.h"
#include "wiresift/driver_state.h"

namespace kestrel::wiresift {

std::uint32_t DeviceControl(coredriver::FilterRegistration, std::uint32_t code, const void*, std::uint32_t,
                            void* output, std::uint32_t output_size, std::uint32_t* returned) {
  DriverState& d = Driver();
  *returned = 0;
  switch (code) {
    case driver::kCodePacketVersion:
      // 8 bytes, the terminating zero included.
      if (output_size >= sizeof(kVersionText)) {
        std::memcpy(output, kVersionText, sizeof(kVersionText));
        *returned = sizeof(kVersionText);
      }
      break;
    case driver::kCodePacketByteCounters:
      if (output_size >= 2 * sizeof(std::uint32_t)) {
        const std::uint32_t words[2] = {d.bytes_sent.load(), d.bytes_received.load()};
        std::memcpy(output, words, sizeof(words));
        *returned = sizeof(words);
      }
      break;
    case driver::kCodePacketResetCounters:
      d.bytes_sent.store(0);
      d.bytes_received.store(0);
      break;
    case driver::kCodePacketIcmpFilterOn:
      // Replaces the value that Initialise read from the configuration.
      d.classifier.icmp_filter_enabled.store(1);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace kestrel::wiresift
