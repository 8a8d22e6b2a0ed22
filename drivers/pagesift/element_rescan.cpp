#include "pagesift/element_rescan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "pagesift/attribute_value.h"
#include "pagesift/char_tables.h"
#include "pagesift/driver_state.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"
#include "pagesift/search_cycles.h"

namespace kestrel::pagesift {

namespace {

constexpr unsigned kStateAttributes = 35;
constexpr std::uint32_t kHttpDeviceType = 0x8501;
constexpr std::uint32_t kAlertKindReport = 4;

std::atomic<std::uint32_t> rescan_sequence{0};

// The copy that walks one element: the connection's record with its own
// cursors, its host text, its number and where the element ends.
struct Rescan {
  HttpScb copy;
  ScbCursor end;
  std::uint32_t number;
  const ParserNode* states;  // the connection's, for the cycle memo
};

Rescan& RescanOf(HttpScb* copy) { return *reinterpret_cast<Rescan*>(copy); }
static_assert(offsetof(Rescan, copy) == 0);

bool Inside(const ScbCursor& at, const ScbCursor& end) { return at.left && !AtPlace(at, end); }

void ResetCopy(HttpScb* copy) {
  copy->scan = copy->mark;
  copy->match = copy->current_state->text;
}

// The bytes at the cursor up to `end` when it lies in the cursor's block,
// else all the block has left.
std::uint32_t BytesInBlockBefore(const ScbCursor& at, const ScbCursor& end) {
  const std::less_equal<const std::uint8_t*> before;
  if (before(at.position, end.position) && before(end.position, at.position + at.left))
    return static_cast<std::uint32_t>(end.position - at.position);
  return at.left;
}

// At the start of a search cycle, the element's bytes that begin none of
// its texts go in one step, up to the end of the block or of the element,
// as in the main walk.
bool SkipRun(Rescan& rescan, CycleMemo& cycles) {
  HttpScb* copy = &rescan.copy;
  const ParserNode* state = copy->current_state;
  if (copy->match != state->text || !*copy->match) return false;
  if (copy->scan.position != copy->mark.position || !copy->scan.left) return false;
  if (ByteMatches(CursorByte(copy->scan), *copy->match)) return false;
  const SearchCycle& cycle = cycles.Of(state);
  if (!cycle.found) return false;
  const std::uint32_t run =
      BytesBeforeStop(cycle, copy->scan.position, BytesInBlockBefore(copy->scan, rescan.end));
  if (run == 0) return false;
  StepCursor(copy->mark, run);
  copy->scan = copy->mark;
  return true;
}

// The rules of the main walk over the element only: a text not matched
// before the element ends is not matched at all.
void Walk(Rescan& rescan) {
  HttpScb* copy = &rescan.copy;
  CycleMemo cycles(rescan.states);
  while (Inside(copy->mark, rescan.end)) {
    if (SkipRun(rescan, cycles)) continue;
    ParserNode* state = copy->current_state;
    if (*copy->match) {
      if (!Inside(copy->scan, rescan.end)) return;
      if (ByteMatches(CursorByte(copy->scan), *copy->match)) {
        StepCursor(copy->scan, 1);
        ++copy->match;
      } else {
        if (state->kind & (kKindSearch | kKindAdvance)) StepCursor(copy->mark, 1);
        copy->current_state = state->mismatch_state;
        ResetCopy(copy);
        continue;
      }
    }
    if (!*copy->match) {
      if (state->action) state->action(copy);
      copy->mark = copy->scan;
      copy->current_state = state->match_state;
      ResetCopy(copy);
    }
  }
}

}  // namespace

void RescanElement(HttpScb* scb) {
  Rescan rescan;
  std::memcpy(&rescan.copy, scb, sizeof(HttpScb));
  HttpScb* copy = &rescan.copy;
  copy->flags = ReadFlags(scb);
  copy->mark = scb->work;
  SettleCursor(copy->mark);
  copy->current_state = &scb->states[kStateAttributes];
  ResetCopy(copy);
  char* host = copy->host();
  host[std::strcspn(host, "/")] = '\0';
  rescan.end = scb->scan;
  rescan.states = scb->states;
  rescan.number = rescan_sequence.fetch_add(1) + 1;
  Walk(rescan);
  SetFlags(scb, copy->flags);
}

void SrcAttr(HttpScb* scb) { SetFlags(scb, kFlagReadingSrc); }
void HrefAttr(HttpScb* scb) { ClearFlags(scb, kFlagReadingSrc); }

void UrlValueEnd(HttpScb* copy) {
  Rescan& rescan = RescanOf(copy);
  const bool src = ReadFlags(copy) & kFlagReadingSrc;
  ChangeFlags(copy, src ? kFlagSrcLast : 0, src ? 0 : kFlagSrcLast);

  char data[kHostSize + kUrlReportLimit + 1];
  const std::size_t host_length = std::strlen(copy->host());
  std::memcpy(data, copy->host(), host_length + 1);
  std::size_t length = host_length + 1;
  const std::size_t value_start = length;
  ScbCursor at = copy->work;
  for (SettleCursor(at); Inside(at, copy->mark) && length - value_start < kUrlReportLimit;) {
    // The value's bytes in this block go in one loop.
    const std::uint8_t* p = at.position;
    const std::uint8_t* stop = p + BytesInBlockBefore(at, copy->mark);
    for (; p < stop && length - value_start < kUrlReportLimit; ++p)
      if (*p != '"' && *p != ' ') data[length++] = static_cast<char>(*p);
    StepCursor(at, static_cast<std::uint32_t>(p - at.position));
  }
  if (length == value_start) return;
  data[length++] = '\0';
  Driver().services->raise_alert(kHttpDeviceType, kAlertKindReport, kAlertElementUrl, 0, 0, rescan.number, copy,
                                 static_cast<std::uint32_t>(length), data);
}

}  // namespace kestrel::pagesift
