/*
 * Walks the type-tagged argument bytes of a record and turns each value into a zero-terminated
 * text that an address slot points to. FormatArgumentData measures a value with ArgumentSize and
 * hands its payload to PutValue, which picks the text form by type and lets an AreaWriter store
 * text and slot. The slots lie at the front of the caller's area and the texts follow in order, so
 * the area must stay in place while the addresses are used. A kText slot points into the record
 * data instead, which must live as long. The first value that fails ends the walk; texts made
 * before it stay usable.
 */
#include "read/argument_format.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "msgformat/format_message.h"
#include "read/host_names.h"
#include "read/library_strings.h"
#include "read/read_errors.h"
#include "read/service_names.h"
#include "read/system_error_text.h"
#include "ring/event_record.h"
#include "ring/le_bytes.h"

namespace kestrel::eventlog {
namespace {

// The most argument data a record can hold: the largest record less its head and trailing copy.
constexpr std::size_t kMaxArgumentData = kMaxRecordLength - kEventRecordHeadSize - 2;

// The longest UTF-8 prefix of `text` of at most `max_bytes` bytes that does
// not split a sequence.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out. While it is a continuation byte the cut moves back to
  // the start of that sequence: cutting the bytes C3 A9 at 1 finds A9, steps to 0 and returns an
  // empty text.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string Printf(const char* format, auto... values) {
  char buffer[64];
  // snprintf returns the length the whole text would have, so a format must stay below 64
  // characters; the longest one used here gives 20.
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Writes texts one after the other into the area after the slots.
class AreaWriter {
 public:
  // The area must hold at least the slot table, or remaining() would wrap; FormatArgumentData
  // checks this before it builds the writer.
  AreaWriter(std::span<std::byte> area) : area_(area), used_(kArgumentSlotsSize) {}

  std::size_t remaining() const { return area_.size() - used_; }
  char* next() { return reinterpret_cast<char*>(area_.data() + used_); }

  // A text whose longest form needs `longest` bytes besides its zero.
  Status PutBounded(const std::string& text, std::size_t longest) {
    // Checks the worst case, not the actual length, so whether a value fits does not depend on its
    // digits: a kUnsigned of 7 needs 11 free bytes although it takes 2.
    if (remaining() < longest + 1) return kRecordInvalid;
    return Put(text);
  }
  // A text that must fit whole.
  Status PutWhole(std::string_view text) {
    if (remaining() < text.size() + 1) return kRecordInvalid;
    return Put(text);
  }
  // A text cut to the room there is.
  Status PutCut(std::string_view text) {
    if (remaining() == 0) return kRecordInvalid;
    // One byte is held back for the zero; the test for 0 above keeps this subtraction from
    // wrapping.
    return Put(CutUtf8(text, remaining() - 1));
  }
  // A text already in place at next(), `length` bytes and its zero.
  void Commit(std::size_t length) {
    // The slot must be set before used_ moves, while next() is still the start of the text.
    SetSlot(next());
    used_ += length + 1;
  }
  // A text that stays where it is.
  void Refer(const char* text) { SetSlot(text); }

  std::uint32_t count() const { return count_; }
  // The null goes one past the last text without counting as one. With at most 48 texts it lands
  // in slot 48 at the latest, the last of the 49.
  void Finish() { StoreSlot(count_, nullptr); }

 private:
  Status Put(std::string_view text) {
    std::memcpy(next(), text.data(), text.size());
    next()[text.size()] = '\0';
    Commit(text.size());
    return err::kSuccess;
  }
  void SetSlot(const char* text) { StoreSlot(count_++, text); }
  void StoreSlot(std::size_t index, const char* text) {
    // Copied as bytes because the area need not be aligned for pointers.
    std::memcpy(area_.data() + index * sizeof text, &text, sizeof text);
  }

  std::span<std::byte> area_;
  std::size_t used_;
  std::uint32_t count_ = 0;
};

template <typename T>
T Field(std::span<const std::byte> payload, std::size_t offset) {
  // No bounds check here: offset plus sizeof(T) must lie within the payload, whose length comes
  // from ArgumentSize.
  return LoadLe<T>(payload.data() + offset);
}

// The string of a message file; "<Invalid String ID>" for one it lacks.
std::string_view ModuleString(const MessageModule* module, std::uint32_t id) {
  const char* text = MessageModuleString(module, id);
  return text ? text : kTextInvalidStringId;
}

Status PutHost(AreaWriter& out, std::span<const std::byte> payload) {
  const std::span<const std::byte, 4> address = payload.first<4>();
  // The name is written straight into the free room, so Commit only has to record it. Length 0
  // means no name, and the dotted address is used instead.
  if (const std::size_t length = HostNameOfAddress(address, std::span(out.next(), out.remaining()))) {
    out.Commit(length);
    return err::kSuccess;
  }
  const auto b = [&](std::size_t i) { return static_cast<unsigned>(address[i]); };
  return out.PutBounded(Printf("%u.%u.%u.%u", b(0), b(1), b(2), b(3)), 15);
}

// Bit n of the mask selects string base + n, and the names are joined by spaces: base 100 with
// mask 5 gives strings 100 and 102. An empty mask is answered before the module is tested, so it
// needs none.
Status PutFlagSet(AreaWriter& out, const MessageModule* module, std::uint32_t base, std::uint32_t mask) {
  if (mask == 0) return out.PutCut(kTextNone);
  if (!module) return kNoMessageModule;
  if (out.remaining() == 0) return kRecordInvalid;
  char* text = out.next();
  const std::size_t room = out.remaining() - 1;
  std::size_t length = 0;
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    if ((mask & (std::uint32_t{1} << bit)) == 0) continue;
    // With at least 4 bytes left, room - length is still 2 or more after the space, so it cannot
    // wrap. With fewer, the remaining flags are dropped and the call still succeeds.
    if (out.remaining() - length < 4) break;
    if (length != 0) text[length++] = ' ';
    const std::string_view name = CutUtf8(ModuleString(module, base + bit), room - length);
    std::memcpy(text + length, name.data(), name.size());
    length += name.size();
  }
  text[length] = '\0';
  out.Commit(length);
  return err::kSuccess;
}

// An array of n elements of `width` bytes, each printed with `format`
// (at most `longest` characters) and followed or separated by `separator`.
template <typename T>
Status PutArray(AreaWriter& out, std::span<const std::byte> elements, std::uint32_t n, const char* format,
                std::size_t longest, std::string_view separator, bool trailing) {
  // Also keeps n - 1 below from wrapping.
  if (n == 0) return out.PutCut(kTextNone);
  const std::size_t separators = trailing ? n : n - 1;
  std::string text;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i != 0 && !trailing) text += separator;
    text += Printf(format, Field<T>(elements, std::size_t{i} * sizeof(T)));
    if (trailing) text += separator;
  }
  // Room is asked for the longest form of the array: three kUnsigned16Array elements need 3 * 5 +
  // 2 * 2 = 19 bytes and the zero, whatever their values.
  return out.PutBounded(text, std::size_t{n} * longest + separators * separator.size());
}

// Leading units that are zero are left out, but seconds and milliseconds always appear.
// 36610000000 is 3661000 ms and gives "1:01:01.000"; 15000000 is 1500 ms and gives "1.500".
std::string Duration100ns(std::uint64_t value) {
  const std::uint64_t ms = value / 10000;
  const auto hours = static_cast<unsigned long long>(ms / 3600000);
  const auto minutes = static_cast<unsigned>(ms / 60000 % 60);
  const auto seconds = static_cast<unsigned>(ms / 1000 % 60);
  const auto millis = static_cast<unsigned>(ms % 1000);
  if (hours != 0) return Printf("%llu:%02u:%02u.%03u", hours, minutes, seconds, millis);
  if (minutes != 0) return Printf("%u:%02u.%03u", minutes, seconds, millis);
  if (seconds != 0) return Printf("%u.%03u", seconds, millis);
  return Printf("0.%03u", millis);
}

// One tagged value: its type byte is data[0], its payload follows.
Status PutValue(AreaWriter& out, ArgType type, std::span<const std::byte> payload, const MessageModule* module) {
  const auto u32 = [&](std::size_t offset) { return Field<std::uint32_t>(payload, offset); };
  const auto u16 = [&](std::size_t offset) { return Field<std::uint16_t>(payload, offset); };
  switch (type) {
    case ArgType::kIpv4Address:
      return PutHost(out, payload);
    case ArgType::kMacAddress: {
      const auto b = [&](std::size_t i) { return static_cast<unsigned>(payload[i]); };
      return out.PutBounded(Printf("%02X-%02X-%02X-%02X-%02X-%02X", b(0), b(1), b(2), b(3), b(4), b(5)), 17);
    }
    case ArgType::kText:
      // Uses a slot but no room in the area, so a text argument succeeds even when the area is
      // full.
      out.Refer(reinterpret_cast<const char*>(payload.data()));
      return err::kSuccess;
    case ArgType::kUnsigned:
    case ArgType::kUnsignedLong:
      return out.PutBounded(Printf("%u", u32(0)), 10);
    case ArgType::kUnsigned16:
      return out.PutBounded(Printf("%u", unsigned{u16(0)}), 5);
    case ArgType::kStringId:
      // A missing module is an error, while a module that lacks the string yields the placeholder
      // text.
      if (!module) return kNoMessageModule;
      return out.PutCut(ModuleString(module, u32(0)));
    case ArgType::kHex:
    case ArgType::kHexLong:
      return out.PutBounded(Printf("0x%08x", u32(0)), 10);
    case ArgType::kFlagSet:
      return PutFlagSet(out, module, u32(0), u32(4));
    case ArgType::kHex16:
      return out.PutBounded(Printf("%04X", unsigned{u16(0)}), 4);
    case ArgType::kPort:
      if (const auto name = PortServiceName(u16(0))) return out.PutWhole(*name);
      return out.PutBounded(Printf("%u", unsigned{u16(0)}), 5);
    case ArgType::kSystemError: {
      const char* text = SystemErrorText(u32(0));
      const std::string_view message = msgformat::TrimTrailingLineBreaks(text ? text : "");
      // A code without a text arrives here as an empty string and is refused along with texts too
      // short to be a message.
      if (message.size() < 3) return kRecordInvalid;
      return out.PutWhole(message);
    }
    case ArgType::kDuration: {
      const std::uint32_t micro = u32(0);
      const std::uint32_t seconds = u32(4);
      if (micro == 0xFFFFFFFF && seconds == 0xFFFFFFFF) return out.PutCut(kTextInfinite);
      // Microseconds of a million or more carry into the seconds, summed in 64 bits so that they
      // cannot wrap: micro 2500000 with seconds 3 gives "5.500 secs".
      const auto whole = static_cast<unsigned long long>(std::uint64_t{seconds} + micro / 1000000);
      return out.PutBounded(Printf("%llu.%03u secs", whole, micro % 1000000 / 1000), 19);
    }
    case ArgType::kPair16:
      // The second stored half is printed first: halves 0x1234, 0x5678 give "5678:1234".
      return out.PutBounded(Printf("%04x:%04x", unsigned{u16(2)}, unsigned{u16(0)}), 9);
    case ArgType::kSigned:
    case ArgType::kSignedLong:
      return out.PutBounded(Printf("%i", static_cast<int>(u32(0))), 11);
    case ArgType::kByteString:
      // In the array types the first four payload bytes are the element count and the elements
      // start at offset 4.
      return PutArray<std::uint8_t>(out, payload.subspan(4), u32(0), "%02x", 2, " ", true);
    case ArgType::kHexArray:
      return PutArray<std::uint32_t>(out, payload.subspan(4), u32(0), "%08x", 8, " ", true);
    case ArgType::kUnsignedArray:
      return PutArray<std::uint32_t>(out, payload.subspan(4), u32(0), "%u", 10, ", ", false);
    case ArgType::kUnsigned16Array:
      return PutArray<std::uint16_t>(out, payload.subspan(4), u32(0), "%u", 5, ", ", false);
    case ArgType::kHexShort:
      return out.PutBounded(Printf("0x%x", u32(0)), 10);
    case ArgType::kBoolean:
      return out.PutCut(u32(0) != 0 ? kTextTrue : kTextFalse);
    case ArgType::kUnsigned64:
      return out.PutBounded(Printf("%llu", static_cast<unsigned long long>(Field<std::uint64_t>(payload, 0))), 20);
    case ArgType::kDuration100ns:
      return out.PutBounded(Duration100ns(Field<std::uint64_t>(payload, 0)), 20);
    case ArgType::kEnd:
      break;
  }
  // Reached by type bytes that match no case; kEnd is normally caught by FormatArgumentData before
  // it gets here.
  return kRecordInvalid;
}

}  // namespace

Status FormatArgumentData(std::span<const std::byte> data, const MessageModule* module,
                          std::span<std::byte> area, std::uint32_t* count) {
  *count = 0;
  if (area.size() < kArgumentSlotsSize) return kRecordInvalid;
  AreaWriter out(area);
  Status status = err::kSuccess;
  // Arguments after the 48th text are ignored without an error.
  while (!data.empty() && out.count() < kMaxArgumentTexts) {
    const auto type = static_cast<ArgType>(data[0]);
    if (type == ArgType::kEnd) break;
    const std::optional<std::size_t> size = ArgumentSize(data);
    if (!size) {
      status = kRecordInvalid;
      break;
    }
    // *size counts the type byte too, so the payload is one byte shorter and the next value starts
    // *size bytes on.
    status = PutValue(out, type, data.subspan(1, *size - 1), module);
    if (status != err::kSuccess) break;
    data = data.subspan(*size);
  }
  // Done after a failure as well, so the slot table always ends in null and *count matches it.
  out.Finish();
  *count = out.count();
  return status;
}

std::vector<std::string_view> ArgumentTexts(std::span<const std::byte> area, std::uint32_t count) {
  std::vector<std::string_view> texts;
  // The cap keeps a count that is too large from reading past the slots. The views refer to the
  // texts in place and copy nothing.
  for (std::uint32_t i = 0; i < count && i < kMaxArgumentTexts; ++i) {
    const char* text = nullptr;
    std::memcpy(&text, area.data() + std::size_t{i} * sizeof text, sizeof text);
    texts.emplace_back(text ? text : "");
  }
  return texts;
}

extern "C" Status EventFormatArguments(const void* data, const MessageModule* module, void* area,
                                       std::uint32_t size, std::uint32_t* count) {
  if (!data || !area || !count) return err::kInvalidParameter;
  // No length is passed in, so the bound is the most a record can hold; data without a kEnd must
  // be readable that far.
  return FormatArgumentData(std::span(static_cast<const std::byte*>(data), kMaxArgumentData), module,
                            std::span(static_cast<std::byte*>(area), size), count);
}

}  // namespace kestrel::eventlog
