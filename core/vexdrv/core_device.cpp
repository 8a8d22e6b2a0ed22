/*
 * Routes the control codes of the core's device. The version, the filter count and the enabled
 * flag are answered here, log codes go to the log block host or the log key writer, and the rest
 * is offered to the attached handlers. The answers made here check the output size first, and
 * write the output and the returned count only when the whole answer fits.
 */
#include "vexdrv/core_device.h"

#include <atomic>
#include <cstring>

#include "driverchannel/control_codes.h"
#include "vexdrv/attached_codes.h"
#include "vexdrv/enable_state.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/log_key_writer.h"

namespace kestrel::vexdrv {
namespace {

constexpr std::uint32_t kVersionLimit = 64;

// Atomic because control calls read it without a lock while SetFiltersPresent may be storing a new
// count.
std::atomic<std::uint32_t> g_filters_present{0};

bool AnswerWord(std::uint32_t word, void* output, std::uint32_t output_size, std::uint32_t* returned) {
  // A larger buffer is accepted and the count is still 4. The copy by memcpy asks no alignment of
  // output.
  if (output_size < sizeof(word)) return false;
  std::memcpy(output, &word, sizeof(word));
  *returned = sizeof(word);
  return true;
}

bool AnswerVersion(void* output, std::uint32_t output_size, std::uint32_t* returned) {
  // The added 1 is the terminating zero, which sizeof in the assertion below counts too.
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(CoreVersionText())) + 1;
  static_assert(sizeof(KESTREL_CORE_VERSION) <= kVersionLimit, "the version text must fit in 64 bytes");
  if (output_size < length) return false;
  std::memcpy(output, CoreVersionText(), length);
  *returned = length;
  return true;
}

bool SetEnabled(const void* input, std::uint32_t input_length) {
  std::uint32_t flag = 0;
  // Input longer than 4 bytes is accepted and the rest ignored; shorter input fails without
  // changing the state.
  if (input_length < sizeof(flag)) return false;
  std::memcpy(&flag, input, sizeof(flag));
  return SetFilteringEnabled(flag != 0);
}

}  // namespace

const char* CoreVersionText() { return KESTREL_CORE_VERSION; }

void SetFiltersPresent(std::uint32_t count) { g_filters_present = count; }

std::vector<std::uint32_t> CoreOpenCodes() {
  // This list is separate from the switch in CoreDeviceControl, so a code added there is not open
  // until it is added here too. Reading the enabled flag is listed; kCodeSetFilteringEnabled is
  // not.
  return {driver::kCodeCoreVersion,           driver::kCodeFiltersPresent,        driver::kCodeFilteringEnabled,
          driver::kCodeQueueEvent,            driver::kCodeRegisterLoggingEvent,  driver::kCodeUnregisterLoggingEvent,
          driver::kCodeGetLogControlBlock,    driver::kCodeReleaseLogControlBlock, driver::kCodeSetLogValue};
}

bool CoreDeviceControl(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                       std::uint32_t output_size, std::uint32_t* returned) {
  switch (code) {
    case driver::kCodeCoreVersion:
      return AnswerVersion(output, output_size, returned);
    case driver::kCodeFiltersPresent:
      return AnswerWord(g_filters_present.load(), output, output_size, returned);
    case driver::kCodeFilteringEnabled:
      return AnswerWord(FilteringEnabled() ? 1 : 0, output, output_size, returned);
    case driver::kCodeSetFilteringEnabled:
      return SetEnabled(input, input_length);
    case driver::kCodeQueueEvent:
    case driver::kCodeRegisterLoggingEvent:
    case driver::kCodeUnregisterLoggingEvent:
    case driver::kCodeGetLogControlBlock:
    case driver::kCodeReleaseLogControlBlock:
      return LogBlockDeviceControl(code, input, input_length, output, output_size, returned);
    case driver::kCodeSetLogValue:
      return SetLogValueControl(input, input_length, output, output_size, returned);
    default:
      return DispatchAttachedCode(code, input, input_length, output, output_size, returned);
  }
}

}  // namespace kestrel::vexdrv
