#include "pagesift/http_actions.h"

#include <cstring>
#include <utility>

#include "pagesift/char_tables.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/parser_states.h"
#include "pagesift/recognizer_walk.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"

namespace kestrel::pagesift {

namespace {

constexpr std::uint32_t kSiteBlockAnimation = 0x4;
constexpr std::uint32_t kReplyFlags = kFlagStatus200 | kFlagHtml | kFlagChunked | kFlagGif | kFlagPlainText;

// Extensions found anywhere in the URL, letters compared through the
// lower-case table; images are not pages either.
constexpr const char* kImageTypes[] = {".gif", ".jpg", ".jpeg"};
constexpr const char* kOtherNotPages[] = {".dat", ".txt", ".class"};

struct UrlKinds {
  bool image = false;
  bool page = true;
};

// Every extension begins with ".", which is its own lower-case form and no
// other byte's, so one pass over the dots of the URL finds them all.
bool FoldedPrefix(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (LowerCase(static_cast<std::uint8_t>(*text)) != LowerCase(static_cast<std::uint8_t>(*prefix))) return false;
  return true;
}

template <std::size_t N>
bool AnyAt(const char* text, const char* const (&prefixes)[N]) {
  for (const char* prefix : prefixes)
    if (FoldedPrefix(text, prefix)) return true;
  return false;
}

UrlKinds KindsOf(const char* url) {
  UrlKinds kinds;
  for (const char* dot = std::strchr(url, '.'); dot; dot = std::strchr(dot + 1, '.')) {
    if (AnyAt(dot, kImageTypes)) kinds.image = true;
    if (kinds.image || AnyAt(dot, kOtherNotPages)) kinds.page = false;
  }
  return kinds;
}

// The work cursor past the LF it stands on: the start of the line.
ScbCursor LineAfterWork(HttpScb* scb) {
  SettleCursor(scb->work);
  ScbCursor line = scb->work;
  StepCursor(line, 1);
  return line;
}

bool BlankLine(ScbCursor line) {
  for (; line.left && CursorByte(line) != '\n'; StepCursor(line, 1))
    if (CursorByte(line) != ' ' && CursorByte(line) != '\t' && CursorByte(line) != '\r') return false;
  return true;
}

void EndOfHeader(HttpScb* scb) {
  const std::uint32_t flags = ReadFlags(scb);
  ParserNode* states = scb->states;
  if (flags & kFlagChunked) {
    states[kStateHeaderLine].match_state = &states[kStateChunkLine];
    MarkStart(scb);
    return;
  }
  ParserNode* body = &states[kStateBody];
  if (flags & kFlagHtml)
    body = &states[kStateHtml];
  else if ((scb->site_flags & kSiteBlockAnimation) && (flags & (kFlagGif | kFlagPlainText)))
    body = &states[kStateAnimation];
  states[kStateHeaderLine].match_state = body;
  // The walk takes the final LF off the region after this action.
  if (scb->content_length >= 0)
    scb->region_budget = scb->content_length + 1;
  else
    scb->region_budget = (flags & kFlagStatus200) ? kUnlimitedRegion : 1;
  scb->hold_point = nullptr;
}

}  // namespace

void Restart(HttpScb* scb) {
  scb->current_state = scb->states;
  scb->region_budget = scb->states[0].budget;
  ClearFlags(scb, kFlagSkipping);
  ResetScan(scb);
  scb->hold_point = nullptr;
}

void ChunkEnd(HttpScb* scb) {
  scb->region_budget = kUnlimitedRegion;
  if (!(ReadFlags(scb) & kFlagInsideScript)) scb->current_state = &scb->states[kStateChunkTail];
  ClearFlags(scb, kFlagSkipping);
  ResetScan(scb);
}

void Release(HttpScb* scb) { ReleaseAll(scb); }

void MarkStart(HttpScb* scb) { MarkAt(scb, scb->mark); }

void StatusLine(HttpScb* scb) {
  const ScbCursor status = LineAfterWork(scb);
  const bool ok = CursorStartsWith(status, "200");
  if (ok || CursorStartsWith(status, "304")) {
    const UrlKinds kinds = KindsOf(scb->url);
    if (kinds.page) ReportPage(scb->url);
    if (kinds.image) CountAdd(&HttpCounters::ImagesReceived, 1);
  }
  scb->states[kStateHeaderLine].match_state = &scb->states[kStateHeaderLine];
  ChangeFlags(scb, ok ? kFlagStatus200 : 0, kReplyFlags);
  scb->content_length = -1;
  scb->hold_point = nullptr;
}

void HeaderLine(HttpScb* scb) {
  // The markers: length and type share their start, and the three types
  // follow the type's, each start read once. A line that begins with
  // "CONTENT-" is not blank, so it is read before the test for the end.
  static constexpr const char kContent[] = "CONTENT-";
  static constexpr const char kLength[] = "LENGTH:";
  static constexpr const char kType[] = "TYPE: ";
  static constexpr std::pair<const char*, std::uint32_t> kTypes[] = {
      {"TEXT/HTML", kFlagHtml},
      {"IMAGE/GIF", kFlagGif},
      {"TEXT/PLAIN", kFlagPlainText},
  };
  static constexpr const char kChunked[] = "TRANSFER-ENCODING: CHUNKED";
  ScbCursor line = LineAfterWork(scb);
  if (CursorStartsWith(line, kContent)) {
    StepCursor(line, sizeof(kContent) - 1);
    if (CursorStartsWith(line, kLength)) {
      StepCursor(line, sizeof(kLength) - 1);
      bool found = false;
      const std::uint32_t length = ReadNumber(line, 10, &found);
      if (found) scb->content_length = static_cast<std::int32_t>(length);
    } else if (CursorStartsWith(line, kType)) {
      StepCursor(line, sizeof(kType) - 1);
      for (const auto& [text, flag] : kTypes)
        if (CursorStartsWith(line, text)) SetFlags(scb, flag);
    }
  } else if (BlankLine(line)) {
    EndOfHeader(scb);
    return;
  } else if (CursorStartsWith(line, kChunked)) {
    SetFlags(scb, kFlagChunked);
  }
  // The next line is read from this LF on.
  MarkStart(scb);
}

void ChunkLine(HttpScb* scb) {
  ScbCursor line = LineAfterWork(scb);
  bool found = false;
  const std::uint32_t size = ReadNumber(line, 16, &found);
  ParserNode* states = scb->states;
  if (size > 0) {
    scb->region_budget = static_cast<std::int32_t>(size) + 1;  // the LF leaves the region after this action
    scb->region_action = ChunkEnd;
    states[kStateChunkLine].match_state = &states[(ReadFlags(scb) & kFlagHtml) ? kStateHtml : kStateBody];
  } else {
    scb->region_budget = kUnlimitedRegion;
    scb->region_action = Restart;
    states[kStateChunkLine].match_state = &states[0];
  }
  scb->hold_point = nullptr;
}

void SkipBody(HttpScb* scb) {
  SetFlags(scb, kFlagSkipping);
  scb->hold_point = nullptr;
}

}  // namespace kestrel::pagesift
