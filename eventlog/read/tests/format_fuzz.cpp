// Fuzz entry: arbitrary argument data formatted against the message
// catalogue. The walk never reads past the data, every text lies inside the
// caller's area or the data, and the filled message never exceeds its room.
//
// Input: two bytes choose the message id (1000 plus the value modulo 1200),
// one byte the room of the message, one byte the size of the area (so that
// areas too small for the texts are tried too), then the argument data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgformat/format_message.h"
#include "read/argument_format.h"
#include "read/message_module.h"

namespace kestrel::eventlog {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "format fuzz: %s\n", what);
  std::abort();
}

const MessageModule* Catalogue() {
  static MessageModule* module = [] {
    MessageModule* loaded = nullptr;
    Require(LoadMessageModule("evtmsg.dll", &loaded) == err::kSuccess, "the catalogue did not load");
    return loaded;
  }();
  return module;
}

}  // namespace
}  // namespace kestrel::eventlog

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::eventlog;
  if (size < 4) return 0;
  const std::uint32_t message_id = 1000 + (data[0] | data[1] << 8) % 1200;
  const std::size_t room = data[2] * 4u;
  const std::size_t area_size = kArgumentSlotsSize + data[3] * 8u;
  // The data in a buffer of its own size, so that a read past it is caught.
  const std::size_t length = size - 4;
  const std::unique_ptr<std::byte[]> arguments(new std::byte[length == 0 ? 1 : length]);
  if (length) std::memcpy(arguments.get(), data + 4, length);
  const std::unique_ptr<std::byte[]> area_bytes(new std::byte[area_size + sizeof(const char*)]);
  // Aligned for the text addresses.
  void* aligned = area_bytes.get();
  std::size_t space = area_size + sizeof(const char*);
  std::align(alignof(const char*), area_size, aligned, space);
  const std::span<std::byte> area(static_cast<std::byte*>(aligned), area_size);

  std::uint32_t count = 0;
  const Status status = FormatArgumentData({arguments.get(), length}, Catalogue(), area, &count);
  Require(count <= kMaxArgumentTexts, "more texts than slots");
  const std::vector<std::string_view> texts = ArgumentTexts(area, count);
  Require(texts.size() == count, "texts and count differ");
  // A text is made in the area or left in place in the data (the catalogue's
  // strings stay in the catalogue); either way it ends with its zero inside.
  const auto inside = [](const std::byte* first, std::size_t n, const std::byte* begin, std::size_t size) {
    return first >= begin && first < begin + size && n < static_cast<std::size_t>(begin + size - first);
  };
  for (const std::string_view text : texts) {
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    const bool in_area = first >= area.data() && first < area.data() + area.size();
    const bool in_data = first >= arguments.get() && first < arguments.get() + length;
    if (in_area) Require(inside(first, text.size(), area.data(), area.size()), "a text past the area");
    if (in_data) Require(inside(first, text.size(), arguments.get(), length), "a text past the data");
    if (in_area || in_data) Require(first[text.size()] == std::byte{0}, "a text without its zero");
  }
  if (status != kestrel::err::kSuccess) return 0;

  const char* pattern = MessageModuleMessage(Catalogue(), message_id);
  if (!pattern) return 0;
  std::string message;
  if (kestrel::msgformat::FillInserts(pattern, texts, room, message) == kestrel::err::kSuccess) {
    Require(message.size() <= room, "message longer than its room");
  } else {
    Require(message.empty(), "a failed fill left text behind");
  }
  return 0;
}
