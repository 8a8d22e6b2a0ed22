#include "pagesift/header_filters.h"

#include <cstring>
#include <string_view>

#include "coredriver/filter_results.h"
#include "pagesift/assistant_queue.h"
#include "pagesift/driver_state.h"
#include "pagesift/header_text.h"
#include "pagesift/request_path.h"
#include "pagesift/scramble_generator.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

constexpr unsigned kPrivacyLog = 4;
constexpr unsigned kPrivacySource = 1;
constexpr unsigned kHeaderMessage = 1053;
constexpr unsigned kBlockedType = 16;
constexpr unsigned kPermittedType = 17;
constexpr unsigned kTextArgument = 3;
constexpr unsigned kEndOfArguments = 0;

constexpr std::string_view kBlockedPrefix = "Заблок. ";
constexpr std::string_view kPermittedPrefix = "Допущен ";
constexpr std::string_view kSentFor = " отпр.для ";
constexpr std::string_view kSentTo = " отпр.на ";

// The Referer of the same site agrees with the URL through "http://host/".
constexpr int kSameSiteSlashes = 3;

// What differs between the four headers.
struct HeaderKind {
  std::string_view name;
  std::uint32_t HttpCounters::*blocked;
  std::uint32_t HttpCounters::*permitted;
  std::uint32_t reply_bit;
  const char* (*reply_of)(HttpScb* scb);
  std::string_view blocked_join;
};

const HeaderKind kReferer{kRefererName, &HttpCounters::ReferBlocked, &HttpCounters::ReferPermitted,
                          kSiteReplyReferer, RefererReplyOf, kSentTo};
const HeaderKind kAgent{kAgentName, &HttpCounters::AgentBlocked, &HttpCounters::AgentPermitted,
                        kSiteReplyAgent, AgentReplyOf, kSentFor};
const HeaderKind kFrom{kFromName, &HttpCounters::FromBlocked, &HttpCounters::FromPermitted, kSiteReplyFrom,
                       FromReplyOf, kSentFor};
const HeaderKind kCookie{kCookieName, &HttpCounters::CookiesBlocked, &HttpCounters::CookiesPermitted,
                         kSiteReplyCookies, CookieReplyOf, kSentFor};

// The site flags and one reply text of a connection, read under the reader
// count; the text lives in the reply pool for the life of the module.
struct SiteView {
  std::uint32_t flags;
  const char* reply;
};

SiteView ViewOf(HttpScb* scb, const HeaderKind& kind) {
  ConfigReader reader;
  return {SiteFlagsOf(scb), kind.reply_of(scb)};
}

// All a request's filters read of the settings, under one reader.
struct RequestView {
  std::uint32_t flags;
  const char* referer;
  const char* agent;
  const char* from;
  const char* cookie;
};

RequestView RequestViewOf(HttpScb* scb) {
  ConfigReader reader;
  return {SiteFlagsOf(scb), RefererReplyOf(scb), AgentReplyOf(scb), FromReplyOf(scb), CookieReplyOf(scb)};
}

std::string_view AsText(std::uint8_t* data, std::uint32_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Appends as much of text as fits before the last byte of the line; false
// once the line is full, so that nothing after a cut piece is added.
bool Append(char* line, std::size_t& used, std::string_view text) {
  const std::size_t n = CutLength(text, kLogLineSize - 1 - used);
  std::memcpy(line + used, text.data(), n);
  used += n;
  return n == text.size();
}

void Report(bool blocked, std::string_view header_line, std::string_view join, HttpScb* scb) {
  char line[kLogLineSize];
  std::size_t used = 0;
  const std::string_view pieces[] = {blocked ? kBlockedPrefix : kPermittedPrefix, header_line, join, scb->url};
  for (const std::string_view piece : pieces)
    if (!Append(line, used, piece)) break;
  line[used] = '\0';
  const auto report = Driver().exports->Get<coredriver::kOrdinalReportEvent>();
  if (report)
    report(kPrivacyLog, kPrivacySource, kHeaderMessage, blocked ? kBlockedType : kPermittedType, kTextArgument,
           line, kEndOfArguments);
}

// Overwrites the value of the header whose name starts at `at`; the value
// ends at `end`.
void BlockValue(std::uint8_t* data, std::size_t at, std::size_t end, const HeaderKind& kind, SiteView site) {
  const std::size_t begin = at + kind.name.size();
  if (site.flags & kind.reply_bit) {
    const std::string_view reply = site.reply ? site.reply : "";
    const std::size_t n = std::min(reply.size(), end - begin);
    std::memcpy(data + begin, reply.data(), n);
    std::memset(data + begin + n, ' ', end - begin - n);
    return;
  }
  data[at] = 'W';
  for (std::size_t i = begin; i < end; ++i) data[i] = static_cast<std::uint8_t>(NextScrambleLetter());
}

// Logs, and when blocking (with the site's view) changes, every header of
// the kind in the request.
void EachHeader(std::uint8_t* data, std::uint32_t length, HttpScb* scb, const HeaderKind& kind, bool block,
                SiteView site) {
  const std::string_view text = AsText(data, length);
  for (std::size_t at = FindHeader(text, kind.name); at != std::string_view::npos;) {
    const std::size_t end = LineEnd(text, at + kind.name.size());
    Report(block, text.substr(at, end - at), block ? kind.blocked_join : kSentTo, scb);
    CountAdd(block ? kind.blocked : kind.permitted, 1);
    if (block) BlockValue(data, at, end, kind, site);
    at = FindHeader(text, kind.name, end);
  }
}

// True when the value agrees with the URL through its third "/": the same
// scheme and host.
bool SameSite(std::string_view value, std::string_view url) {
  int slashes = 0;
  for (std::size_t i = 0; i < value.size() && i < url.size() && value[i] == url[i]; ++i)
    if (url[i] == '/' && ++slashes == kSameSiteSlashes) return true;
  return false;
}

// The first Referer when it names another site: its offset and line end.
bool ForeignReferer(std::string_view text, HttpScb* scb, std::size_t* at, std::size_t* end) {
  *at = FindHeader(text, kRefererName);
  if (*at == std::string_view::npos) return false;
  const std::size_t begin = *at + kRefererName.size();
  *end = LineEnd(text, begin);
  return !SameSite(text.substr(begin, *end - begin), scb->url);
}

void RefererFilter(std::uint8_t* data, std::uint32_t length, HttpScb* scb, bool block, SiteView site) {
  const std::string_view text = AsText(data, length);
  std::size_t at = 0;
  std::size_t end = 0;
  if (!ForeignReferer(text, scb, &at, &end)) return;
  Report(block, text.substr(at, end - at), kSentTo, scb);
  CountAdd(block ? kReferer.blocked : kReferer.permitted, 1);
  if (block) BlockValue(data, at, end, kReferer, site);
}

constexpr SiteView kLogOnly{0, nullptr};

}  // namespace

void BlockReferer(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  RefererFilter(data, length, scb, true, ViewOf(scb, kReferer));
}
void LogReferer(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  RefererFilter(data, length, scb, false, kLogOnly);
}
void BlockAgent(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  EachHeader(data, length, scb, kAgent, true, ViewOf(scb, kAgent));
}
void LogAgent(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  EachHeader(data, length, scb, kAgent, false, kLogOnly);
}
void BlockFrom(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  EachHeader(data, length, scb, kFrom, true, ViewOf(scb, kFrom));
}
void LogFrom(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  EachHeader(data, length, scb, kFrom, false, kLogOnly);
}
void BlockCookie(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  EachHeader(data, length, scb, kCookie, true, ViewOf(scb, kCookie));
}
void LogCookie(std::uint8_t* data, std::uint32_t length, HttpScb* scb) {
  EachHeader(data, length, scb, kCookie, false, kLogOnly);
}

std::uint32_t FilterHeaders(HttpScb* scb, coredriver::SendRecord* request) {
  if (!FilterPrivacyOn()) return coredriver::kSendAsIs;
  std::uint8_t* data = request->buffer->data;
  const std::uint32_t length = request->buffer->length;
  // The settings are read once for the request rather than once for each header kind.
  const RequestView view = RequestViewOf(scb);
  const std::uint32_t flags = view.flags;
  const auto blocks = [flags](std::uint32_t bits) { return (flags & bits) != 0; };
  const bool referer = blocks(kSiteBlockReferer | kSiteReplyReferer);
  RefererFilter(data, length, scb, referer, referer ? SiteView{flags, view.referer} : kLogOnly);
  const bool agent = blocks(kSiteBlockAgent | kSiteReplyAgent);
  EachHeader(data, length, scb, kAgent, agent, agent ? SiteView{flags, view.agent} : kLogOnly);
  const bool from = blocks(kSiteBlockFrom | kSiteReplyFrom);
  EachHeader(data, length, scb, kFrom, from, from ? SiteView{flags, view.from} : kLogOnly);

  bool cookies = blocks(kSiteBlockCookies);
  if (!cookies && !blocks(kSitePermitCookies)) {
    switch (DefaultCookieMode()) {
      case kCookieModeAsk:
        return QueueCookie(scb, request);
      case kCookieModeBlock:
        cookies = true;
        break;
      default:
        break;
    }
  }
  EachHeader(data, length, scb, kCookie, cookies, cookies ? SiteView{flags, view.cookie} : kLogOnly);
  return coredriver::kSendAsIs;
}

}  // namespace kestrel::pagesift
