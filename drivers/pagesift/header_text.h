// Finding header texts in a request buffer. Names are matched byte for byte
// anywhere in the buffer, as the browser wrote them; a value runs to the
// next CR or LF, or to the end of the buffer.
#pragma once
#include <cstddef>
#include <string_view>

namespace kestrel::pagesift {

inline constexpr std::string_view kRefererName = "Referer: ";
inline constexpr std::string_view kAgentName = "User-Agent: ";
inline constexpr std::string_view kFromName = "From: ";
inline constexpr std::string_view kCookieName = "Cookie: ";

// The offset of the next name at or after from; npos when there is none.
inline std::size_t FindHeader(std::string_view data, std::string_view name, std::size_t from = 0) {
  return data.find(name, from);
}

// The offset of the first CR or LF at or after from; the size when none.
inline std::size_t LineEnd(std::string_view data, std::size_t from) {
  const std::size_t end = data.find_first_of("\r\n", from);
  return end == std::string_view::npos ? data.size() : end;
}

// The value of the first such header, empty when there is none.
inline std::string_view HeaderValue(std::string_view data, std::string_view name) {
  const std::size_t at = FindHeader(data, name);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + name.size();
  return data.substr(begin, LineEnd(data, begin) - begin);
}

}  // namespace kestrel::pagesift
