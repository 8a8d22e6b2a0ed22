/*
 * Decides whether a request is answered locally instead of going on. CheckAdRequest looks for a
 * block pattern in the connection's URL unless a site exception applies, passes over requests that
 * may not be answered, and delivers a synthetic reply whose form depends on whether the URL is
 * remembered as a script's. On a null return nothing was delivered, counted or reported.
 */
#include "pagesift/ad_request.h"

#include <cstring>
#include <string>

#include "pagesift/char_tables.h"
#include "pagesift/driver_state.h"
#include "pagesift/page_events.h"
#include "pagesift/pattern_table.h"
#include "pagesift/script_url_ring.h"
#include "pagesift/synthetic_replies.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

constexpr const char kOutbound[] = "    outbound connections";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPost(const coredriver::SendRecord* request) {
  const coredriver::SendBuffer* buffer = request->buffer;
  return buffer->length >= 5 && std::memcmp(buffer->data, "POST ", 5) == 0;
}

// Requests that the filter may answer: not a POST, ads and images filtered,
// and not a page.
bool Answerable(const coredriver::SendRecord* request, std::string_view url) {
  // The text may stand anywhere in the URL, so ".html" and "/ad?from=a.htm" count as pages too.
  return !IsPost(request) && FilterAdsOn() && (DefaultSiteFlags() & kSiteFilterImages) &&
         !TextContains(url, ".htm");
}

bool WantsScriptReply(std::string_view url) {
  if (IsRememberedScriptUrl(url)) return true;
  std::string decoded;
  // The decoded form is looked up only if an escape was decoded; otherwise it equals the text
  // already tried.
  return DecodeEscapes(url, &decoded) && IsRememberedScriptUrl(decoded);
}

}  // namespace

bool DecodeEscapes(std::string_view url, std::string* decoded) {
  decoded->clear();
  bool any = false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    int high = -1;
    int low = -1;
    // Both digits must be there and valid: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%zz" or a
    // cut-off "%4" is copied as it stands.
    if (url[i] == '%' && i + 2 < url.size() && (high = HexValue(url[i + 1])) >= 0 &&
        (low = HexValue(url[i + 2])) >= 0) {
      decoded->push_back(static_cast<char>(high * 16 + low));
      i += 2;
      any = true;
    } else {
      decoded->push_back(url[i]);
    }
  }
  return any;
}

const Pattern* CheckAdRequest(HttpScb* scb, coredriver::SendRecord* request) {
  const std::string_view url(scb->url);
  // Held until the return, because pattern->text is still read for the report after the reply is
  // delivered.
  ConfigReader reader;
  if (SiteExceptionInUrl(scb, scb->url)) return nullptr;
  Pattern* pattern = TableMatchText(url.data(), url.size());
  if (!pattern) pattern = SiteBlockInUrl(scb, scb->url);
  if (!pattern || !Answerable(request, url)) return nullptr;

  auto* buffer = static_cast<std::uint8_t*>(Allocate(kReplyBufferSize));
  if (!buffer) return nullptr;
  const std::size_t length = BuildReply(WantsScriptReply(url), buffer);
  Driver().services->deliver_reply(request->connection, buffer, static_cast<std::uint32_t>(length));
  Free(buffer);
  CountAdd(&HttpCounters::ImagesBlocked, 1);
  ReportBlocked(scb->url, kOutbound, pattern->text);
  return pattern;
}

}  // namespace kestrel::pagesift
