/*
 * Answers a client's request to set one number of a log key. The raw bytes are copied into a local
 * request first, so the values checked are the values written. Each text field must be shown to
 * end inside its own array before it is used as a string, and only then does the write go to
 * eventlog::WriteLogNumber.
 */
#include "vexdrv/log_key_writer.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "config/log_control_block.h"
#include "config/log_settings.h"
#include "registry/registry.h"
#include "vexdrv/log_control_block_host.h"

namespace kestrel::vexdrv {
namespace {

// The text of a field when its zero lies inside the field.
std::optional<std::string_view> FieldText(const char* field, std::size_t size) {
  // The search stops at the field's size, so a field filled to its last byte without a zero gives
  // nullopt, while a zero in the first byte gives an empty text.
  const void* end = std::memchr(field, '\0', size);
  if (!end) return std::nullopt;
  return std::string_view(field, static_cast<const char*>(end) - field);
}

bool IsPlainKeyName(std::string_view name) {
  return !name.empty() && name != ".." && name.find('\\') == std::string_view::npos;
}

std::uint32_t Number(const eventlog::LogValueRequest& request) {
  std::uint32_t value = 0;
  std::memcpy(&value, request.data, sizeof value);
  return value;
}

bool IsFileSizeValue(std::string_view name) { return name == eventlog::kFileSizeValue; }
bool IsLogTypesValue(std::string_view name) { return name == eventlog::kLogTypesValue; }

}  // namespace

bool IsAcceptedLogValueRequest(const eventlog::LogValueRequest& request) {
  const auto log_name = FieldText(request.log_name, sizeof request.log_name);
  const auto value_name = FieldText(request.value_name, sizeof request.value_name);
  if (!log_name || !value_name || !IsPlainKeyName(*log_name)) return false;
  // Checked before Number reads the data, which takes four bytes whatever length the request
  // states.
  if (request.type != reg::kDword || request.length != sizeof(std::uint32_t)) return false;
  if (IsLogTypesValue(*value_name)) return true;
  // What EventSetLogSize itself would store: already rounded, within bounds.
  return IsFileSizeValue(*value_name) && eventlog::IsValidFileSize(Number(request));
}

bool SetLogValueControl(const void* input, std::uint32_t input_length, void* output, std::uint32_t output_size,
                        std::uint32_t* returned) {
  eventlog::LogValueRequest request;
  if (input_length != sizeof request || output_size < sizeof(std::uint32_t)) return false;
  std::memcpy(&request, input, sizeof request);
  if (!IsAcceptedLogValueRequest(request)) return false;

  LogControlBlockHost* host = LogControlBlockHost::Current();
  // The value name converts to a string view up to its zero, which the acceptance check above has
  // proved to be there. For a FileSize, or with no active host, the block stays null.
  eventlog::LogControlBlock* block = host && IsLogTypesValue(request.value_name) ? host->block() : nullptr;
  const err::Status status = eventlog::WriteLogNumber(block, request.log_name, request.value_name, Number(request));
  // Only this status turns into a refusal. Any other failure of the write still returns true, with
  // the status in the output.
  if (status == err::kInvalidParameter) return false;
  std::memcpy(output, &status, sizeof status);
  *returned = sizeof status;
  return true;
}

}  // namespace kestrel::vexdrv
