#include "pagesift/element_rescan.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The element across blocks: places are cursors.
struct QueuedElement {
  using Place = ScbCursor;
  ScbCursor end;

  bool Inside(const ScbCursor& at) const { return pagesift::Inside(at, end); }
  static std::uint8_t Byte(const ScbCursor& at) { return CursorByte(at); }
  static const std::uint8_t* Address(const ScbCursor& at) { return at.position; }
  static void Step(ScbCursor& at, std::uint32_t n) { StepCursor(at, n); }
  std::uint32_t BytesBefore(const ScbCursor& at) const { return BytesInBlockBefore(at, end); }
  static std::uint32_t Readable(const ScbCursor& at) { return at.left; }
  static ScbCursor Cursor(const ScbCursor& at) { return at; }
};

// The element within one block, the common case: places are addresses,
// and a cursor is made only for an action.
struct BlockElement {
  using Place = const std::uint8_t*;
  coredriver::PacketRecord* block;
  const std::uint8_t* end;
  const std::uint8_t* block_end;

  bool Inside(Place at) const { return at < end; }
  static std::uint8_t Byte(Place at) { return *at; }
  static const std::uint8_t* Address(Place at) { return at; }
  static void Step(Place& at, std::uint32_t n) { at += n; }
  std::uint32_t BytesBefore(Place at) const { return static_cast<std::uint32_t>(end - at); }
  std::uint32_t Readable(Place at) const { return static_cast<std::uint32_t>(block_end - at); }
  ScbCursor Cursor(Place at) const {
    return {block, const_cast<std::uint8_t*>(at), static_cast<std::uint32_t>(block_end - at)};
  }
};

// The rules of the main walk over the element only: a text not matched
// before the element ends is not matched at all. At the start of a search
// cycle, the bytes that begin none of its texts go in one step, up to the
// end of the block or of the element. The re-scan's actions read the
// cursors and never move them, so the walk keeps its own and hands them to
// the copy for each action.
template <class Element>
void Walk(Rescan& rescan, const Element& element, typename Element::Place mark) {
  HttpScb* copy = &rescan.copy;
  CycleMemo cycles(rescan.states);
  ParserNode* state = copy->current_state;
  std::uint32_t index = cycles.IndexOf(state);
  const char* match = state->text;
  typename Element::Place scan = mark;
  while (element.Inside(mark)) {
    if (match == state->text && *match && Element::Address(scan) == Element::Address(mark) &&
        !ByteMatches(Element::Byte(scan), *match)) {
      const SearchCycle& cycle = cycles.Of(state, index);
      if (cycle.found) {
        if (const std::uint32_t run = BytesBeforeStop(cycle, Element::Address(scan), element.BytesBefore(scan),
                                                      element.Readable(scan))) {
          Element::Step(mark, run);
          scan = mark;
          continue;
        }
      }
    }
    if (*match) {
      if (!element.Inside(scan)) return;
      if (ByteMatches(Element::Byte(scan), *match)) {
        Element::Step(scan, 1);
        ++match;
      } else {
        if (state->kind & (kKindSearch | kKindAdvance)) Element::Step(mark, 1);
        cycles.ToMismatch(state, index);
        match = state->text;
        scan = mark;
        continue;
      }
    }
    if (!*match) {
      if (state->action) {
        copy->mark = element.Cursor(mark);
        copy->scan = element.Cursor(scan);
        copy->current_state = state;
        copy->match = match;
        state->action(copy);
      }
      mark = scan;
      state = state->match_state;
      index = cycles.IndexOf(state);
      match = state->text;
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
  char* host = copy->host();
  host[std::strcspn(host, "/")] = '\0';
  rescan.end = scb->scan;
  rescan.states = scb->states;
  rescan.number = rescan_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  const ScbCursor start = copy->mark;
  if (start.block && rescan.end.block == start.block && EndsInBlock(start, rescan.end))
    Walk(rescan, BlockElement{start.block, rescan.end.position, start.position + start.left}, start.position);
  else
    Walk(rescan, QueuedElement{rescan.end}, start);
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
    while (p < stop && length - value_start < kUrlReportLimit) {
#if defined(__SSE2__)
      // A value seldom holds a quote or a space: 16 bytes without one go
      // at once while they fit before stop and the limit.
      if (stop - p >= 16 && kUrlReportLimit - (length - value_start) >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i dropped =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
        if (!_mm_movemask_epi8(dropped)) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(data + length), bytes);
          length += 16;
          p += 16;
          continue;
        }
      }
#endif
      if (*p != '"' && *p != ' ') data[length++] = static_cast<char>(*p);
      ++p;
    }
    StepCursor(at, static_cast<std::uint32_t>(p - at.position));
  }
  if (length == value_start) return;
  data[length++] = '\0';
  Driver().services->raise_alert(kHttpDeviceType, kAlertKindReport, kAlertElementUrl, 0, 0, rescan.number, copy,
                                 static_cast<std::uint32_t>(length), data);
}

}  // namespace kestrel::pagesift
