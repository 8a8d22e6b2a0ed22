// The pop-up cleaning of a permitted script (PopupScan of active_content.h).
#include <string>

#include "pagesift/active_content.h"
#include "pagesift/ad_elements.h"
#include "pagesift/attribute_value.h"
#include "pagesift/held_chunks.h"
#include "pagesift/page_events.h"
#include "pagesift/pattern_table.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/script_url_ring.h"
#include "pagesift/text_compare.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

constexpr const char kWindowOpen[] = "WINDOW.OPEN";
constexpr const char kOldPop[] = "IF (OLDPOP.";
constexpr const char kOldPopTest[] = "IF (OLDPOP.LOCATION.HREF != URLOFNEWPOP)";
constexpr const char kCallReplacement[] = "new Object()";
constexpr const char kTestReplacement[] = "0";
constexpr const char kPopupWhy[] = "всплывающее   окно";
constexpr std::size_t kCallTextLimit = 255;
constexpr std::uint32_t kNameLength = 7;  // "<SCRIPT"

bool IsWhite(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

std::uint32_t Distance(const ScbCursor& from, const ScbCursor& to) {
  std::uint32_t n = 0;
  ForEachRunBefore(from, to, [&](std::uint8_t*, std::uint32_t run) { n += run; });
  return n;
}

// Overwrites from..to with text and spaces, unless a chunk-size line lies
// in between (the call is then left as it stands).
void Replace(HeldChunkMap& chunks, const ScbCursor& from, const ScbCursor& to, const char* text) {
  if (chunks.DataRun(from, Distance(from, to))) OverwriteBetween(from, to, text);
}

// The SRC of the script: blanked when it names an ad, else remembered so
// that a blocked request for it gets the HTML reply.
void CheckSource(HttpScb* scb, HeldChunkMap& chunks, bool block_popups) {
  ScbCursor at = scb->work;
  StepCursor(at, kNameLength);
  // Only a ">" or an "S" can stop the search: the bytes before one go at once.
  while (Inside(at, scb->scan) && CursorByte(at) != '>' && !CursorStartsWith(at, "SRC")) {
    const std::uint32_t run = BytesMatchingNeither(at, scb->scan, '>', 'S');
    StepCursor(at, run ? run : 1);
  }
  if (!Inside(at, scb->scan) || CursorByte(at) == '>') {
    RememberScriptUrl(scb);
    return;
  }
  const ScbCursor attribute = at;
  ValueText url;
  ReadAttributeValue(at, scb->scan, "SRC", true, &url);
  if (block_popups) {
    ConfigReader reader;  // the lookups' own readers nest inside it for free
    if (SiteExceptionInUrl(scb, url.text)) return;
    Pattern* pattern = TableMatchText(url.text, url.length);
    if (!pattern) pattern = SiteBlockInUrl(scb, url.text);
    if (pattern) {
      CountPatternHit(pattern);
      ReportRemoval(scb, pattern->text);
      Replace(chunks, attribute, at, "");
      return;
    }
  }
  RememberScriptUrl(scb);
}

// The call text for the event: at most 255 characters, line breaks and
// tabs shown as spaces.
std::string CallText(ScbCursor from, const ScbCursor& to) {
  std::string text;
  for (SettleCursor(from); Inside(from, to) && text.size() < kCallTextLimit; StepCursor(from, 1))
    text.push_back(IsWhite(CursorByte(from)) ? ' ' : static_cast<char>(CursorByte(from)));
  return text;
}

// From the "(" of a call: the place after its matching ")", if it comes
// before the element ends and within kCallSearchLimit bytes.
bool MatchingParenthesis(ScbCursor& at, const ScbCursor& end) {
  std::uint32_t depth = 0;
  for (std::uint32_t looked = 0; Inside(at, end) && looked < kCallSearchLimit; ++looked) {
    const std::uint8_t byte = CursorByte(at);
    StepCursor(at, 1);
    if (byte == '(') ++depth;
    if (byte == ')' && --depth == 0) return true;
  }
  return false;
}

// At "window.open": the call becomes "new Object()" and spaces. Returns
// where the scan goes on: after the call, or where a parenthesis search
// gave up, so that unbalanced text is looked at once and the scan stays
// linear.
ScbCursor CleanCall(HttpScb* scb, HeldChunkMap& chunks, const ScbCursor& call) {
  ScbCursor at = call;
  StepCursor(at, sizeof(kWindowOpen) - 1);
  while (Inside(at, scb->scan) && IsWhite(CursorByte(at))) StepCursor(at, 1);
  if (!Inside(at, scb->scan) || CursorByte(at) != '(') return at;
  ScbCursor after = at;
  if (!MatchingParenthesis(after, scb->scan)) return after;
  const std::string text = CallText(call, after);
  Replace(chunks, call, after, kCallReplacement);
  ReportBlocked(text.c_str(), scb->url, kPopupWhy);
  return after;
}

// At "if (oldPop.": the hosting service's forced pop-up test becomes false.
ScbCursor CleanTest(HttpScb* scb, HeldChunkMap& chunks, const ScbCursor& test) {
  ScbCursor next = test;
  StepCursor(next, 1);
  if (!SiteNameMatches(scb->host(), kHostSize, PopupHostDomain()) || !CursorStartsWith(test, kOldPopTest))
    return next;
  ScbCursor from = test;
  StepCursor(from, 4);  // "if ("
  ScbCursor to = from;
  if (!FindBefore(to, scb->scan, ")")) return next;
  Replace(chunks, from, to, kTestReplacement);
  StepCursor(to, 1);
  return to;
}

}  // namespace

void PopupScan(HttpScb* scb) {
  HeldChunkMap chunks(scb);
  const bool block_popups = SiteFlagsOf(scb) & kSiteBlockPopups;
  CheckSource(scb, chunks, block_popups);
  if (!block_popups) return;
  static const PairStarts starts(kWindowOpen, kOldPop);
  ScbCursor at = scb->work;
  SettleCursor(at);
  while (Inside(at, scb->scan)) {
    if (const std::uint32_t run = starts.BytesBefore(at, scb->scan)) {
      StepCursor(at, run);
      continue;
    }
    if (CursorStartsWith(at, kWindowOpen))
      at = CleanCall(scb, chunks, at);
    else if (CursorStartsWith(at, kOldPop))
      at = CleanTest(scb, chunks, at);
    else
      StepCursor(at, 1);
  }
}

}  // namespace kestrel::pagesift
