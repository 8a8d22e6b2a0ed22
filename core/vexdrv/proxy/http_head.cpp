/*
 * Finds the end of a buffered request head, turns it into a destination, a body framing and a
 * rewritten head, and then tracks where a chunked body stops. The session calls HeadSize until it
 * gives a size, passes exactly that many bytes to ParseRequestHead, and feeds what follows to a
 * ChunkedBody if the head asks for it. Only ChunkedBody keeps state between calls.
 */
#include "vexdrv/proxy/http_head.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace kestrel::vexdrv::proxy {
namespace {

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerChar);
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether text is `lower` in any case; `lower` is in lower case.
bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (LowerChar(text[i]) != lower[i]) return false;
  return true;
}

// Built at compile time and indexed by byte value; bytes from 128 up stay false. The letter loop
// fills both cases at once: 'g' (103) also sets 103 - 97 + 65 = 71, which is 'G'.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return kTokenChars[static_cast<unsigned char>(c)]; });
}

// "host", "host:port", "[v6]:port"; false for an empty host or a bad port.
bool SplitAuthority(std::string_view authority, std::uint16_t default_port, std::string* host, std::uint16_t* port) {
  std::string_view name = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // "[::1]:8080" has its closing bracket at 4, so the name is the 3 characters "::1" and rest is
    // ":8080".
    name = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (name.empty() || name.find_first_of(" \t/@") != std::string_view::npos) return false;
  *port = default_port;
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end check refuses trailing text such as "80x". Parsing into an unsigned lets 65536 be
    // seen as too large instead of wrapping to 0 in 16 bits.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
  }
  *host = Lower(name);
  return true;
}

}  // namespace

std::size_t HeadSize(std::string_view buffered) {
  const auto end = buffered.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

std::optional<RequestHead> ParseRequestHead(std::string_view head, std::string_view default_authority) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, line_end);
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  // A line with a single space has first == last and lacks a part. In "GET /a HTTP/1.1" the spaces
  // are at 3 and 6, which gives the 2-character target "/a".
  if (first == std::string_view::npos || first == last) return std::nullopt;
  RequestHead out;
  out.method = std::string(line.substr(0, first));
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  if (!IsToken(out.method) || target.empty() || target.find(' ') != std::string_view::npos) return std::nullopt;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;

  std::string_view host_header;
  bool has_host = false;
  bool has_length = false;
  std::string_view fields = head.substr(line_end + 2);
  while (!fields.empty() && !fields.starts_with("\r\n")) {
    const auto end = fields.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view field = fields.substr(0, end);
    fields.remove_prefix(end + 2);
    const auto colon = field.find(':');
    // This also refuses a space before the colon and a folded line, whose leading blank is not a
    // token character.
    if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) return std::nullopt;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = Trim(field.substr(colon + 1));
    if (EqualsLower(name, "host")) {
      host_header = value;
      has_host = true;
    } else if (EqualsLower(name, "transfer-encoding")) {
      if (Lower(value).find("chunked") != std::string::npos) out.body = BodyKind::kChunked;
    } else if (EqualsLower(name, "content-length")) {
      std::uint64_t length = 0;
      // An unsigned type takes no sign here, and the end check refuses a list such as "5, 5". A
      // repeated field with an equal value is accepted.
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // Two different lengths would let the server and us see different bodies.
      if (ec != std::errc() || ptr != value.data() + value.size() || (has_length && length != out.content_length))
        return std::nullopt;
      has_length = true;
      out.content_length = length;
    }
  }
  // Chunked framing wins over a length. A length of 0 leaves kNone, so the session expects the
  // next head right away.
  if (out.body != BodyKind::kChunked && has_length && out.content_length > 0) out.body = BodyKind::kLength;

  std::string_view path = target;
  bool added_host = false;
  if (out.method == "CONNECT") {
    if (!SplitAuthority(target, 443, &out.host, &out.port) || target.find(':') == std::string_view::npos)
      return std::nullopt;
    out.tunnel = true;
    return out;
  }
  if (EqualsLower(target.substr(0, std::min<std::size_t>(7, target.size())), "http://")) {
    const std::string_view rest = target.substr(7);
    const auto slash = rest.find_first_of("/?");
    if (!SplitAuthority(rest.substr(0, slash), 80, &out.host, &out.port)) return std::nullopt;
    path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  } else if (target.front() == '/') {
    // Only a missing Host field brings in the default. One that is present but empty goes to
    // SplitAuthority as it is, and the request is refused.
    added_host = !has_host && !default_authority.empty();
    if (!SplitAuthority(added_host ? default_authority : host_header, 80, &out.host, &out.port)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  out.upstream_head.reserve(head.size());
  out.upstream_head.append(out.method).append(" ");
  if (path.front() == '?') out.upstream_head.append("/");
  out.upstream_head.append(path).append(" ").append(version);
  if (added_host) out.upstream_head.append("\r\nHost: ").append(default_authority);
  // The tail starts with the CRLF that ended the request line, so an added Host lands before the
  // first field and the blank line still closes the head.
  out.upstream_head.append(head.substr(line_end));
  return out;
}

// All progress is kept in members, so data may be split anywhere, even between a CR and its LF. On
// false, used is not written and the object stays where it failed; the session makes a new one for
// each chunked body.
bool ChunkedBody::Consume(std::string_view data, std::size_t* used) {
  std::size_t i = 0;
  while (i < data.size() && state_ != State::kDone) {
    const char c = data[i];
    switch (state_) {
      case State::kSize: {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit >= 0) {
          // Fifteen hex digits are 60 bits, so the multiplication below cannot overflow 64.
          // Leading zeros count too.
          if (++digits_ > 15) return false;
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(digit);
        } else if (digits_ == 0) {
          return false;
        } else if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::kSizeExt;
        } else {
          return false;
        }
        ++i;
        break;
      }
      case State::kSizeExt:
        if (c == '\r') state_ = State::kSizeLf;
        ++i;
        break;
      case State::kSizeLf:
        if (c != '\n') return false;
        ++i;
        // remaining_ needs no reset here: kData has counted it down to 0 before the next size line
        // is read.
        digits_ = 0;
        state_ = remaining_ == 0 ? State::kTrailer : State::kData;
        break;
      case State::kData: {
        // Both operands are above 0 here, so each pass makes progress. The minimum is formed in 64
        // bits, so the cast cannot cut off a large chunk size.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size() - i));
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c != '\r') return false;
        ++i;
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (c != '\n') return false;
        ++i;
        state_ = State::kSize;
        break;
      case State::kTrailer:  // at the start of a trailer line
        ++i;
        // A CR in first place means an empty line, which ends the body. The flag carries this to
        // kTrailerLf, where an LF alone could not tell the two cases apart.
        blank_trailer_ = c == '\r';
        state_ = blank_trailer_ ? State::kTrailerLf : State::kTrailerLine;
        break;
      case State::kTrailerLine:
        ++i;
        if (c == '\r') state_ = State::kTrailerLf;
        break;
      case State::kTrailerLf:
        if (c != '\n') return false;
        ++i;
        state_ = blank_trailer_ ? State::kDone : State::kTrailer;
        break;
      case State::kDone:
        break;
    }
  }
  *used = i;
  return true;
}

}  // namespace kestrel::vexdrv::proxy
