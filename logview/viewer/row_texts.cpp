/*
 * Turns an event's type and message into what its row shows. ColumnTexts() chooses the texts by
 * tab; for Connections it has CutConnectionPieces() take the message apart by position, direction
 * word and commas. Those helpers pass "not found" along as npos, and a missing piece ends as an
 * empty text instead of an error. Type names, icons and the filter depend only on their arguments.
 */
#include "viewer/row_texts.h"

#include <array>

#include "messages/catalogue.h"
#include "viewer/log_tabs.h"

namespace kestrel::logview {
namespace {

constexpr std::uint32_t kDirectionTo = 805;    // catalogue string: the word for "to"
constexpr std::uint32_t kDirectionFrom = 806;  // the word for "from"

// Characters before the remote address: the "Connection:" word of the original message.
constexpr std::size_t kRemoteStart = 12;
// From a comma to the number after it.
constexpr std::size_t kNumberAfterComma = 3;

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset of the character `count` characters into `text`; npos when
// the text is shorter.
std::size_t CharacterOffset(std::string_view text, std::size_t count) {
  // Each round steps over one lead byte and its continuation bytes. In "aéb", a count of 2 gives
  // offset 3, because "é" takes two bytes.
  std::size_t offset = 0;
  for (; count > 0; --count) {
    if (offset >= text.size()) return std::string_view::npos;
    ++offset;
    while (offset < text.size() && IsContinuation(text[offset])) ++offset;
  }
  return offset <= text.size() ? offset : std::string_view::npos;
}

std::string Between(std::string_view text, std::size_t start, std::size_t end) {
  // A start that was not found gives an empty piece, while an end that was not found, or lies
  // before the start, lets the piece run to the end of the text.
  if (start == std::string_view::npos || start > text.size()) return {};
  if (end == std::string_view::npos || end < start) end = text.size();
  return std::string(text.substr(start, end - start));
}

struct Found {
  std::size_t at = std::string_view::npos;
  std::size_t length = 0;
};

// The first of the direction words, each between spaces.
Found FirstDirection(std::string_view text) {
  // The last two stay empty when the catalogue lacks their strings.
  std::array<std::string, 4> words = {" to ", " from ", "", ""};
  // Built by appending: gcc 12 warns falsely about "literal" + std::string.
  const auto spaced = [](std::string_view word) { return std::string(" ").append(word).append(" "); };
  if (const auto* to = evtmsg::FindString(kDirectionTo)) words[2] = spaced(to->text);
  if (const auto* from = evtmsg::FindString(kDirectionFrom)) words[3] = spaced(from->text);
  Found first;
  for (const std::string& word : words) {
    // An empty word would be found at position 0 and win over every real one.
    if (word.empty()) continue;
    const std::size_t at = text.find(word);
    // npos is the largest value, so a word that is missing can never replace the best match so
    // far.
    if (at < first.at) first = {at, word.size()};
  }
  return first;
}

// The number after the n-th comma (counted from 1), up to the next space.
std::string NumberAfterComma(std::string_view text, int n) {
  std::size_t comma = std::string_view::npos;
  // Each search starts just after the previous comma. Running out of commas gives an empty text.
  for (std::size_t from = 0; n > 0; --n, from = comma + 1) {
    comma = text.find(',', from);
    if (comma == std::string_view::npos) return {};
  }
  // Skips the comma and two more characters: in "a,  12 b,  34 c", with two spaces after each
  // comma, n = 1 gives "12" and n = 2 gives "34".
  const std::size_t skip = CharacterOffset(text.substr(comma), kNumberAfterComma);
  if (skip == std::string_view::npos) return {};
  const std::size_t start = comma + skip;
  return Between(text, start, text.find(' ', start));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view FileTypeName(std::uint32_t type) {
  switch (type) {
    case kTypeError: return "Error";
    case kTypeWarning: return "Warn";
    case kTypeInformation: return "Info";
    case kTypeAlert: return "Alert";
    default: return "Unknown";
  }
}

std::string_view ListTypeName(std::uint32_t type) { return type == kTypeRemoved ? "Removed" : FileTypeName(type); }

std::string_view CopyTypeName(std::uint32_t type) {
  // Unlike FileTypeName(), this gives an empty text instead of "Unknown" outside 2 to 5.
  return type >= kTypeError && type <= kTypeAlert ? FileTypeName(type) : std::string_view{};
}

// Without a carriage return, find() gives npos and substr() returns the whole message. A line feed
// alone does not end the line.
std::string_view FirstLine(std::string_view message) { return message.substr(0, message.find('\r')); }

ConnectionPieces CutConnectionPieces(std::string_view message) {
  ConnectionPieces pieces;
  const Found direction = FirstDirection(message);
  // "Connection: pc:80 from me:99,  12 x" has its remote part at character 12, giving "pc:80"; the
  // local part is then "me:99" and sent is "12". Without a direction word, remote takes the rest
  // of the message and local stays empty.
  pieces.remote = Between(message, CharacterOffset(message, kRemoteStart), direction.at);
  if (direction.at != std::string_view::npos) {
    const std::size_t local = direction.at + direction.length;
    pieces.local = Between(message, local, message.find(',', local));
  }
  pieces.sent = NumberAfterComma(message, 1);
  pieces.received = NumberAfterComma(message, 2);
  pieces.elapsed = NumberAfterComma(message, 3);
  return pieces;
}

std::vector<std::string> ColumnTexts(int tab, const EventTexts& event) {
  // The texts below must match the tab's columns in log_tabs.cpp in number and order.
  const std::string first_line(FirstLine(event.message));
  switch (tab) {
    case kTabSystem:
      return {std::string(ListTypeName(event.type)), event.date, event.time, event.source, first_line};
    case kTabConnections: {
      // Cut from the whole message, not its first line, so pieces after a carriage return are
      // found too.
      ConnectionPieces p = CutConnectionPieces(event.message);
      return {event.date,         event.time, std::move(p.remote), std::move(p.local), std::move(p.sent),
              std::move(p.received), std::move(p.elapsed)};
    }
    default:
      return {event.date, event.time, first_line};
  }
}

int RowIcon(int tab, std::uint32_t type, std::string_view message) {
  switch (tab) {
    case kTabConnections:
      return type == kTypeRemoved ? 8 : type == kTypePermitted ? 7 : kNoIcon;
    case kTabWebHistory:
      return 9;
    case kTabPrivacy:
      // On this tab the message's opening word decides and the type is ignored.
      return StartsWith(message, "Blocked") ? 5 : StartsWith(message, "Allowed") ? 10 : kNoIcon;
    default:
      // Types 2 to 5 map straight onto icons 0 to 3, so a warning (3) gets icon 1.
      if (type >= kTypeError && type <= kTypeAlert) return static_cast<int>(type - kTypeError);
      if (type == kTypeRemoved) return tab == kTabFirewall ? 11 : 5;
      return kNoIcon;
  }
}

bool TypeFilter::Passes(int tab, std::uint32_t type) const {
  if (tab != kTabSystem) return true;
  switch (type) {
    case kTypeError: return error;
    case kTypeWarning: return warning;
    case kTypeInformation: return information;
    case kTypeAlert: return alert;
    default: return false;
  }
}

}  // namespace kestrel::logview
