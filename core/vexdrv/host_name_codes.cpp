/*
 * Turns control-code requests into calls on a HostNameTable and packs the answers into the
 * caller's buffer. LearnHostNameCode is the writing path: it unpacks one fixed-size record and
 * hands address and name to the table. HostNameDeviceControl is the reading path and picks a
 * helper by code. No state is kept here; the table does its own locking. A false return refuses
 * the request, while "nothing known" is a success.
 */
#include "vexdrv/host_name_codes.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "driverchannel/control_codes.h"

namespace kestrel::vexdrv {
namespace {

// With input_length 0 the input pointer carries a plain value: never read it.
std::string_view TextIn(const void* input, std::uint32_t limit) {
  if (!input || limit == 0) return {};
  const char* text = static_cast<const char*>(input);
  // The view points into the caller's input, without a copy. The limit bounds the search when the
  // text has no zero.
  return std::string_view(text, strnlen(text, limit));
}

bool AnswerName(const HostNameTable& table, const void* input, std::uint32_t input_length, void* output,
                std::uint32_t output_size, std::uint32_t* returned) {
  std::uint32_t address = 0;
  if (input_length < sizeof(address)) return false;
  std::memcpy(&address, input, sizeof(address));
  const std::string name = table.NameOf(address);
  // An unknown address succeeds with *returned as the caller set it. The size test below is strict
  // to leave room for the zero: a name of 9 bytes needs 10.
  if (name.empty()) return true;
  // A cut name would name another host: it fits whole or not at all.
  if (!output || output_size <= name.size()) return false;
  std::memcpy(output, name.c_str(), name.size() + 1);
  *returned = static_cast<std::uint32_t>(name.size() + 1);
  return true;
}

bool AnswerAddresses(const HostNameTable& table, const void* input, std::uint32_t input_length, void* output,
                     std::uint32_t output_size, std::uint32_t* returned) {
  const std::string_view name = TextIn(input, input_length);
  std::uint32_t addresses[kMaxAddresses];
  // Whole addresses only: 10 bytes of output give room for 2, and 200 bytes give 24, not 50,
  // because the local array ends there.
  const std::size_t room = std::min<std::size_t>(output ? output_size / sizeof(std::uint32_t) : 0, kMaxAddresses);
  if (name.empty() || room == 0) return false;
  const std::size_t count = table.AddressesOf(name, std::span(addresses, room));
  std::memcpy(output, addresses, count * sizeof(std::uint32_t));
  *returned = static_cast<std::uint32_t>(count);
  return true;
}

}  // namespace

bool LearnHostNameCode(HostNameTable& table, const void* input, std::uint32_t input_length) {
  if (input_length < kLearnRecordSize) return false;
  const auto* record = static_cast<const char*>(input);
  const char* name = record + kLearnNameOffset;
  const std::size_t length = strnlen(name, kLearnNameSize);
  // No zero within the 128 bytes of the field, so the longest name accepted here has 127.
  if (length == kLearnNameSize) return false;
  std::uint32_t address = 0;
  std::memcpy(&address, record, sizeof(address));
  return table.Learn(address, std::string_view(name, length));
}

bool HostNameDeviceControl(const HostNameTable& table, std::uint32_t code, const void* input,
                           std::uint32_t input_length, void* output, std::uint32_t output_size,
                           std::uint32_t* returned) {
  switch (code) {
    case driver::kCodeHostNameOfAddress:
      return AnswerName(table, input, input_length, output, output_size, returned);
    case driver::kCodeAddressesOfHostName:
      return AnswerAddresses(table, input, input_length, output, output_size, returned);
    case driver::kCodeHostNamesNotice:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrel::vexdrv
