/*
 * Builds the fixed-size records for cookie and content prompts from a connection's host text. Each
 * builder starts from a zeroed record and copies in its value or name, the domain and the host.
 * DomainOf narrows the text with HostPart, then chooses how many trailing labels to keep. Both
 * return views into the caller's text, which must outlive them, while the records hold copies.
 */
#include "pagesift/prompt_records.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pagesift/assistant_queue.h"
#include "pagesift/char_tables.h"
#include "pagesift/request_path.h"

namespace kestrel::pagesift {

namespace {

constexpr std::array<std::string_view, 7> kGenericNames = {"com", "net", "edu", "org", "gov", "mil", "int"};

// True for an empty host too, so DomainOf gives an empty domain for it.
bool IsNumeric(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Folds only text, so start must already be lower case.
bool StartsWithFolded(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i)
    if (LowerCase(static_cast<std::uint8_t>(text[i])) != static_cast<std::uint8_t>(start[i])) return false;
  return true;
}

// The last `labels` labels of host.
std::string_view LastLabels(std::string_view host, int labels) {
  std::size_t begin = host.size();
  for (int found = 0; found < labels; ++found) {
    // With a dot at position 0, begin - 1 would wrap round and search the whole host again.
    if (begin == 0) return host;
    const std::size_t dot = host.rfind('.', begin - 1);
    if (dot == std::string_view::npos) return host;
    begin = dot;
  }
  return host.substr(begin + 1);
}

// Copies text into a zero-padded field of size bytes, whole UTF-8 sequences.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  // N - 1 spares the last byte, which the caller's zeroed record leaves as the terminator.
  const std::size_t n = CutLength(text, N - 1);
  if (n != 0) std::memcpy(field, text.data(), n);  // an empty view may have no data at all
}

}  // namespace

std::string_view HostPart(std::string_view host_text) {
  return host_text.substr(0, std::min(host_text.find_first_of("/:"), host_text.size()));
}

std::string_view DomainOf(std::string_view host_text) {
  const std::string_view host = HostPart(host_text);
  if (IsNumeric(host)) return {};
  const auto dots = std::count(host.begin(), host.end(), '.');
  if (dots < 2) return host;
  const std::string_view last = host.substr(host.rfind('.') + 1);
  const bool generic = std::any_of(kGenericNames.begin(), kGenericNames.end(),
                                   [&](std::string_view name) { return StartsWithFolded(last, name); });
  return LastLabels(host, generic || dots == 2 ? 2 : 3);
}

CookiePrompt MakeCookiePrompt(std::string_view cookie_value, std::string_view host_text) {
  CookiePrompt record{};
  CopyField(record.cookie, cookie_value);
  CopyField(record.domain, DomainOf(host_text));
  CopyField(record.host, HostPart(host_text));
  return record;
}

ContentPrompt MakeContentPrompt(std::uint32_t kind, std::string_view host_text) {
  ContentPrompt record{};
  record.content_code = kind == kEntryApplet ? 1 : kind == kEntryObject ? 2 : 0;
  CopyField(record.content_name, kind == kEntryApplet ? "Applet" : kind == kEntryObject ? "Object" : "Script");
  CopyField(record.domain, DomainOf(host_text));
  CopyField(record.host, HostPart(host_text));
  return record;
}

}  // namespace kestrel::pagesift
