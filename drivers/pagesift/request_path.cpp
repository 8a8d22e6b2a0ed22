#include "pagesift/request_path.h"

#include <cstring>

#include "coredriver/filter_results.h"
#include "pagesift/char_tables.h"
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

namespace {

constexpr std::size_t kMinimumRequest = 6;
constexpr std::string_view kUrlPrefix = "HTTP://";
constexpr std::string_view kHostHeader = "HOST: ";
constexpr std::size_t kHostLimit = kHostSize - 1;  // the host buffer keeps its zero
constexpr std::size_t kUrlLimit = kUrlSize - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWithText(std::string_view data, std::string_view text) {
  if (data.size() < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!ByteMatches(static_cast<std::uint8_t>(data[i]), text[i])) return false;
  return true;
}

// Up to the first byte that is one of the stops.
std::string_view Until(std::string_view data, std::string_view stops) {
  return data.substr(0, std::min(data.find_first_of(stops), data.size()));
}

// The value of the first "Host: " header, at the start of a line after the
// request line; empty when there is none.
bool FindHost(std::string_view data, std::string_view* value) {
  for (std::size_t lf = data.find('\n'); lf != std::string_view::npos; lf = data.find('\n', lf + 1)) {
    const std::string_view line = data.substr(lf + 1);
    if (StartsWithText(line, kHostHeader)) {
      *value = Until(line.substr(kHostHeader.size()), "\r\n");
      return true;
    }
  }
  return false;
}

// Copies text to out (at most limit bytes, whole UTF-8 sequences) and ends
// it with a zero.
void CopyCut(char* out, std::string_view text, std::size_t limit) {
  const std::size_t n = CutLength(text, limit);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

std::size_t CutLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

bool IsFilteredRequest(std::string_view request) {
  if (request.size() < kMinimumRequest) return false;
  return request.starts_with("GET ") || request.starts_with("HEAD ") || request.starts_with("POST ");
}

void RebuildUrl(HttpScb* scb, std::string_view request) {
  std::string_view rest = request.substr(std::min(request.find_first_of(" \t"), request.size()));
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  const std::string_view target = Until(rest, " \t");

  if (StartsWithText(target, kUrlPrefix)) {
    CopyCut(scb->url, target, kUrlLimit);
    return;
  }
  char* host = scb->host();
  std::string_view value;
  if (FindHost(rest, &value)) CopyCut(host, value, kHostLimit);
  // The path of an earlier request is replaced.
  const std::size_t host_length = std::strcspn(host, "/");
  CopyCut(host + host_length, target, kHostLimit - host_length);
}

std::uint32_t ParseRequest(HttpScb* scb, coredriver::SendRecord* request) {
  const coredriver::SendBuffer* buffer = request ? request->buffer : nullptr;
  if (!buffer || !buffer->data) return coredriver::kSendAsIs;
  const FilterHooks& hooks = Hooks();
  if (hooks.http_filter_on && !hooks.http_filter_on()) return coredriver::kSendAsIs;
  const std::string_view data(reinterpret_cast<const char*>(buffer->data), buffer->length);
  if (!IsFilteredRequest(data)) return coredriver::kSendAsIs;
  RebuildUrl(scb, data);
  if (hooks.apply_site) hooks.apply_site(scb);
  if (hooks.answer_ad_request && hooks.answer_ad_request(scb, request)) return coredriver::kSendAnswered;
  if (hooks.filter_headers) return hooks.filter_headers(scb, request);
  return coredriver::kSendAsIs;
}

}  // namespace kestrel::pagesift
