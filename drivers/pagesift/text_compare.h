// The comparisons of the web filter configuration, all through the
// lower-case table so that letters compare without regard to case.
#pragma once
#include <cstddef>
#include <string_view>

namespace kestrel::pagesift {

// The host part of a host text: up to its first "/", ":" or zero byte, and
// never past limit bytes.
std::string_view HostTextOf(const char* host, std::size_t limit);

// True when text ends with suffix. An empty suffix never matches.
bool EndsWithFolded(std::string_view text, std::string_view suffix);

// A site name matches a host text when the name, compared from the end, is
// wholly contained at the end of the host part; there is no check for a
// dot boundary, and an empty host or name never matches.
bool SiteNameMatches(const char* host, std::size_t limit, std::string_view name);

// Both texts compare equal to their common end.
bool TextsEqualFolded(std::string_view a, std::string_view b);

// Copies text into a buffer of size bytes (zero-terminated), cut so that no
// UTF-8 sequence is split.
void CopyCutText(std::string_view text, char* buffer, std::size_t size);

}  // namespace kestrel::pagesift
