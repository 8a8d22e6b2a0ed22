/*
 * Formats one event record into the caller's buffer as a FormattedEvent head followed by the date,
 * time, source and message texts it points to. EventFormatRecord checks the handle and the record
 * length, a TextArea places the texts one after the other, and the head is built in a local and
 * copied in last. BuildMessage fills the message module's pattern for the record's message id with
 * the texts from FormatArgumentData. The module and the source names are kept in the handle for
 * later records. An early return leaves the head unwritten, though texts may already lie behind
 * it.
 */
#include "read/event_format.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/source_name.h"
#include "msgformat/format_message.h"
#include "read/argument_format.h"
#include "read/library_strings.h"
#include "ring/event_record.h"
#include "ring/le_bytes.h"

namespace kestrel::eventlog {
namespace {

// FILETIME of 1970-01-01, in 100 ns units since 1601-01-01.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;

// The user's default locale for the date and time texts.
class UserLocale {
 public:
  // The empty name takes the locale from the environment; "C" stands in when that cannot be
  // loaded.
  UserLocale() : locale_(newlocale(LC_ALL_MASK, "", nullptr)) {
    if (!locale_) locale_ = newlocale(LC_ALL_MASK, "C", nullptr);
  }
  ~UserLocale() {
    if (locale_) freelocale(locale_);
  }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

// Appends texts after the FormattedEvent head, each with its zero.
class TextArea {
 public:
  // The buffer must be at least as large as the head, or remaining() would wrap; EventFormatRecord
  // checks this first.
  TextArea(char* buffer, std::size_t size) : buffer_(buffer), size_(size), used_(sizeof(FormattedEvent)) {}

  char* next() const { return buffer_ + used_; }
  std::size_t remaining() const { return size_ - used_; }
  std::size_t used() const { return used_; }

  // Takes a text already written at next(), `length` bytes and its zero.
  const char* Commit(std::size_t length) {
    const char* text = next();
    used_ += length + 1;
    return text;
  }
  // Copies a text that must fit whole; null when it does not.
  const char* Put(std::string_view text) {
    if (text.size() + 1 > remaining()) return nullptr;
    std::memcpy(next(), text.data(), text.size());
    next()[text.size()] = '\0';
    return Commit(text.size());
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_;
};

Status PutDateAndTime(std::uint64_t file_time, TextArea& texts, FormattedEvent& head) {
  // Times before 1970 count as 1970, so the subtraction cannot wrap. A time 15000000 units after
  // the epoch gives second 1 and 500 ms.
  const std::uint64_t since_epoch = file_time >= kUnixEpochFileTime ? file_time - kUnixEpochFileTime : 0;
  const auto seconds = static_cast<std::time_t>(since_epoch / 10000000);
  const auto millis = static_cast<unsigned>(since_epoch / 10000 % 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return err::kInvalidParameter;
  const UserLocale locale;
  if (!locale.get()) return err::kNotEnoughMemory;

  std::size_t length = strftime_l(texts.next(), texts.remaining(), "%x", &local, locale.get());
  // strftime_l returns 0 when the text and its zero do not fit.
  if (length == 0) return err::kInsufficientBuffer;
  head.date = texts.Commit(length);

  length = strftime_l(texts.next(), texts.remaining(), "%H:%M:%S", &local, locale.get());
  if (length == 0) return err::kInsufficientBuffer;
  // Five bytes are the point, three digits and a zero, written over the zero of the time:
  // "14:05:09" grows from 8 to 12 characters.
  if (texts.remaining() - length < 5) return kRecordInvalid;
  std::snprintf(texts.next() + length, 5, ".%03u", millis);
  head.time = texts.Commit(length + 4);
  return err::kSuccess;
}

// The name of the source, looked up once per handle.
const std::string* SourceName(EventFileHandle& handle, std::uint8_t source_id) {
  std::optional<std::string>& name = handle.source_names[source_id];
  // A name that is not found leaves the entry empty, so it is looked up again next time. The 8-bit
  // id cannot exceed the 256 entries.
  if (!name) name = LookupSourceName(handle.slot->log_id, source_id);
  return name ? &*name : nullptr;
}

// The argument data of the record, bounded by its trailing length copy.
std::span<const std::byte> ArgumentData(std::span<const std::byte> record, const EventRecord& head) {
  // A data_length that claims too much is cut to the record: with a 23-byte head, 60 bytes in all
  // and a data_length of 40, end is 58, not 63, which leaves 35 bytes.
  const std::size_t end = std::min<std::size_t>(kEventRecordHeadSize + head.data_length, record.size() - 2);
  return record.subspan(kEventRecordHeadSize, end - kEventRecordHeadSize);
}

Status BuildMessage(EventFileHandle& handle, const EventRecord& head, std::span<const std::byte> record,
                    std::size_t room, std::string& message) {
  alignas(const char*) std::byte area[kRecordArgumentAreaSize];
  std::uint32_t count = 0;
  if (const Status status = FormatArgumentData(ArgumentData(record, head), handle.message_module, area, &count);
      status != err::kSuccess) {
    char text[128];
    // Bad arguments do not fail the call: the message becomes an error text with the status and
    // the message id, cut to the room.
    std::snprintf(text, sizeof text, kTextFormattingError, static_cast<unsigned long>(status),
                  static_cast<unsigned long>(head.message_id));
    message.assign(text, std::min(std::strlen(text), room));
    return err::kSuccess;
  }
  const char* pattern = MessageModuleMessage(handle.message_module, head.message_id);
  if (!pattern) return kRecordInvalid;
  // The views point into area and the record, so both must stay alive until the inserts are
  // filled.
  const std::vector<std::string_view> args = ArgumentTexts(area, count);
  // The stored line break is removed afterwards, so it needs no room.
  constexpr std::size_t kLineBreak = 2;
  // With room for 10 characters, 12 pass here if the last two are a line break; the size test
  // after trimming catches anything still too long.
  if (msgformat::FillInserts(pattern, args, room + kLineBreak, message) != err::kSuccess) return kRecordInvalid;
  message.resize(msgformat::TrimTrailingLineBreaks(message).size());
  if (message.empty() || message.size() > room) return kRecordInvalid;
  return err::kSuccess;
}

}  // namespace

extern "C" Status EventFormatRecord(EventFileHandle* handle, const void* record, void* buffer,
                                    std::uint32_t size) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  if (!buffer || size < sizeof(FormattedEvent) || !record) return kRecordInvalid;
  // The record's own first two bytes give its length, so that many bytes must be readable at the
  // pointer.
  const auto length = LoadLe<std::uint16_t>(static_cast<const std::byte*>(record));
  if (!IsValidRecordLength(length)) return kRecordInvalid;
  const std::span<const std::byte> bytes(static_cast<const std::byte*>(record), length);
  const EventRecord head = *ReadEventRecordHead(bytes);

  FormattedEvent out{};
  out.sequence = head.sequence;
  out.event_type = head.event_type;
  TextArea texts(static_cast<char*>(buffer), size);
  if (const Status status = PutDateAndTime(head.time, texts, out); status != err::kSuccess) return status;

  if (!h->message_module) {
    if (const Status status = LoadMessageModule(h->slot->message_file_name, &h->message_module);
        status != err::kSuccess) {
      return status;
    }
  }
  const std::string* source = SourceName(*h, head.source_id);
  if (!source) return err::kInvalidHandle;
  out.source = texts.Put(*source);
  // At least one byte must be left, or the room passed to BuildMessage would wrap.
  if (!out.source || texts.remaining() == 0) return kRecordInvalid;

  std::string message;
  if (const Status status = BuildMessage(*h, head, bytes, texts.remaining() - 1, message);
      status != err::kSuccess) {
    return status;
  }
  // Fits, because BuildMessage keeps the message within the room it was given.
  out.message = texts.Put(message);
  out.used = static_cast<std::uint32_t>(texts.used());
  // Copied as bytes, so the buffer need not be aligned for the head. used counts the head and the
  // texts with their zeros.
  std::memcpy(buffer, &out, sizeof out);
  return err::kSuccess;
}

}  // namespace kestrel::eventlog
