/*
 * Cuts host texts to their host part, compares texts without regard to case and copies them into
 * fixed buffers. SiteNameMatches passes the result of HostTextOf to EndsWithFolded, so port and
 * path are gone before the suffix is compared. The returned views point into the caller's text and
 * hold no copy.
 */
#include "pagesift/text_compare.h"

#include <cstring>

#include "pagesift/char_tables.h"

namespace kestrel::pagesift {

namespace {

bool FoldedEqual(char a, char b) {
  // The casts keep bytes above 0x7F from turning negative where char is signed.
  return LowerCase(static_cast<std::uint8_t>(a)) == LowerCase(static_cast<std::uint8_t>(b));
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view HostTextOf(const char* host, std::size_t limit) {
  if (!host) return {};
  std::size_t length = 0;
  while (length < limit && host[length] && host[length] != '/' && host[length] != ':') ++length;
  return {host, length};
}

bool EndsWithFolded(std::string_view text, std::string_view suffix) {
  if (suffix.empty() || suffix.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (!FoldedEqual(tail[i], suffix[i])) return false;
  return true;
}

bool SiteNameMatches(const char* host, std::size_t limit, std::string_view name) {
  return EndsWithFolded(HostTextOf(host, limit), name);
}

bool TextsEqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!FoldedEqual(a[i], b[i])) return false;
  return true;
}

void CopyCutText(std::string_view text, char* buffer, std::size_t size) {
  if (size == 0) return;
  std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
  // With size 4 and the bytes 61 62 C3 A9, text[3] is a continuation byte, so the cut moves from 3
  // to 2 and drops C3 too.
  if (length < text.size())
    while (length > 0 && IsContinuationByte(text[length])) --length;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace kestrel::pagesift
