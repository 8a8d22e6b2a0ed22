#include "alerts/alert_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "msgformat/format_message.h"
#include "ring/event_record.h"

namespace kestrel::vexlog {
namespace {

struct AlertStringEntry {
  std::uint32_t id;
  const char* text;
};

constexpr AlertStringEntry kAlertStrings[] = {
    {10000, "Error - alert message string not found"},
    {10002, "Allow connection to IP address %1 on port %2 ?"},
    {10003, "Process '%1' is connecting to remote IP address %2 port %3.   Do you want to allow this outgoing "
            "connection ?"},
    {10004, "Process '%1' is accepting an incoming connection on local IP address %2 port %3 from a remote IP "
            "address of %4 port %5.   Do you want to allow this incoming connection ?"},
    {10005, "Process '%1' is sending a UDP datagram to remote IP address %2  port %3 from local IP address %4 port "
            "%5.   Do you want to allow this outgoing UDP datagram ?"},
    {10006, "Process '%1' is receiving a UDP datagram from remote IP address %2  port %3 to local IP address %4 port "
            "%5.   Do you want to allow this incoming UDP datagram ?"},
    {10009, "Allow passive connection from %1(%2) to %3(%4) ?"},
};

// The argument area: 49 address slots and the texts. The original area was
// 512 bytes with 4-byte slots; ours are 8 bytes, so the area grows by the
// 196 bytes the wider slots take and the texts keep their 316 bytes.
constexpr std::size_t kSlotCount = 49;
constexpr std::size_t kArgumentAreaSize = 512 + kSlotCount * (sizeof(const char*) - 4);

// The formatter walks up to a whole record's arguments; the data is copied
// into a zeroed block of that size, its last byte always zero, so the walk
// ends inside our memory even when the alert's data is shorter or carries
// no end type.
constexpr std::size_t kArgumentWalkLimit = eventlog::kMaxRecordLength - eventlog::kEventRecordHeadSize - 2;

// The texts of the area point into it and into the copied arguments.
struct alignas(const char*) ArgumentArea {
  std::array<std::uint8_t, kArgumentAreaSize> bytes{};
  std::array<std::uint8_t, kArgumentWalkLimit> arguments{};
};

// The texts point into `storage`.
std::vector<std::string_view> ArgumentTexts(std::span<const std::uint8_t> data, FormatArgumentsFn format,
                                            ArgumentArea& storage) {
  auto& arguments = storage.arguments;
  std::memcpy(arguments.data(), data.data(), std::min(data.size(), kArgumentWalkLimit - 1));
  auto& area = storage.bytes;
  std::uint32_t count = 0;
  if (format(arguments.data(), nullptr, area.data(), static_cast<std::uint32_t>(area.size()), &count) != 0) return {};
  std::vector<std::string_view> texts;
  const auto* slots = reinterpret_cast<const char* const*>(area.data());
  for (std::uint32_t i = 0; i < count && i < kSlotCount && slots[i]; ++i) texts.emplace_back(slots[i]);
  return texts;
}

}  // namespace

const char* AlertString(std::uint32_t id) {
  for (const AlertStringEntry& entry : kAlertStrings)
    if (entry.id == id) return entry.text;
  return nullptr;
}

std::string AlertText(const coredriver::AlertHead& head, std::span<const std::uint8_t> data,
                      FormatArgumentsFn format) {
  const char* pattern = AlertString(head.alert_code);
  if (!pattern) return AlertString(kAlertStringMissing);
  if (data.empty() || !format) return pattern;
  ArgumentArea area;
  const std::vector<std::string_view> texts = ArgumentTexts(data, format, area);
  std::string text;
  if (msgformat::FillInserts(pattern, texts, kAlertTextLimit - 1, text) != err::kSuccess) return pattern;
  return text;
}

}  // namespace kestrel::vexlog
