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
#include "pagesift/http_actions.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"
#include "pagesift/search_cycles.h"

namespace kestrel::pagesift {

namespace {

// The re-scan's states: a name (SRC, else HREF), the "=" searched after it,
// what stands before the value (a double quote, a space or a tab, else a
// bare value), and the end of a quoted or of a bare value.
constexpr unsigned kStateSrc = 35;
constexpr unsigned kStateHref = 36;
constexpr unsigned kStateEquals = 37;
constexpr unsigned kStateQuote = 38;
constexpr unsigned kStateSpace = 39;
constexpr unsigned kStateTab = 40;
constexpr unsigned kStateBare = 41;
constexpr unsigned kStateQuotedEnd = 42;
constexpr unsigned kStateQuotedClose = 43;
constexpr unsigned kStateBareEnd = 44;
constexpr unsigned kStateBareClose = 45;

constexpr std::uint32_t kHttpDeviceType = 0x8501;
constexpr std::uint32_t kAlertKindReport = 4;

// Re-scan numbers are taken from the shared counter in blocks, so that the
// loop threads do not meet on its line for every element: a number is still
// unique (until the counter wraps) and rises on each thread, though two
// threads' numbers interleave. Each of the blocks divides 2^32, so blocks wrap whole.
constexpr std::uint32_t kNumberBlock = 64;
alignas(64) std::atomic<std::uint32_t> rescan_sequence{0};
__attribute__((tls_model("initial-exec"))) constinit thread_local std::uint32_t next_number = 0;
__attribute__((tls_model("initial-exec"))) constinit thread_local std::uint32_t numbers_left = 0;

std::uint32_t NextRescanNumber() {
  if (numbers_left == 0) {
    next_number = rescan_sequence.fetch_add(kNumberBlock, std::memory_order_relaxed) + 1;
    numbers_left = kNumberBlock;
  }
  --numbers_left;
  return next_number++;
}

// The copy that walks one element. Of the connection's record it holds only
// what the re-scan's actions read and write (flags, cursors, hold point);
// the host text, cut at its first "/", heads the data of every report.
struct Rescan {
  HttpScb copy;
  std::uint32_t number;
  std::size_t host_length;
  char data[kHostSize + kUrlReportLimit + 16];  // room for a 16-byte store at the limit

  std::size_t ValueStart() const { return host_length + 1; }
  std::size_t ValueLimit() const { return host_length + 1 + kUrlReportLimit; }
};

Rescan& RescanOf(HttpScb* copy) { return *reinterpret_cast<Rescan*>(copy); }
static_assert(offsetof(Rescan, copy) == 0);

// Appends the bytes from p up to stop, but quotes and spaces, to the data
// from length on until it reaches limit; block_end - p bytes may be read.
// Returns the new length.
std::size_t KeepValueBytes(const std::uint8_t* p, const std::uint8_t* stop, const std::uint8_t* block_end, char* data,
                           std::size_t length, std::size_t limit) {
  if (p < stop && *p == '"') ++p;  // a quoted value's opening quote, without the loop
  while (p < stop && length < limit) {
    // Up to until, the kept bytes cannot pass the limit.
    const std::uint8_t* until = p + std::min<std::size_t>(static_cast<std::size_t>(stop - p), limit - length);
    while (p < until) {
#if defined(__SSE2__)
      // 16 bytes at a time while they can be read: the kept ones before the
      // first quote or space go at once, and the data has room for a whole
      // store past the limit.
      if (block_end - p >= 16) {
        const auto take = static_cast<unsigned>(std::min<std::ptrdiff_t>(until - p, 16));
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto dropped = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))));
        const auto kept = static_cast<unsigned>(__builtin_ctz(dropped | (1u << take)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + length), bytes);
        length += kept;
        p += kept + (kept < take);  // and the quote or space that ended them
        continue;
      }
#endif
      if (*p != '"' && *p != ' ') data[length++] = static_cast<char>(*p);
      ++p;
    }
  }
  return length;
}

// The same for the bytes from at up to end, across blocks.
std::size_t KeepValueBytes(ScbCursor at, const ScbCursor& end, char* data, std::size_t length, std::size_t limit) {
  if (!at.left) SettleCursor(at);
  while (at.left && length < limit) {
    // The value's bytes in this block go in one call; short of the limit
    // they are all of the block's.
    const bool last = at.block == end.block;
    const std::uint8_t* block_end = at.position + at.left;
    length = KeepValueBytes(at.position, last ? end.position : block_end, block_end, data, length, limit);
    if (last) break;
    StepCursor(at, at.left);
  }
  return length;
}

// Reports the value kept in the data up to length, when there is one.
void RaiseReport(Rescan& rescan, std::size_t length) {
  if (length == rescan.ValueStart()) return;
  rescan.data[length++] = '\0';
  Driver().services->raise_alert(kHttpDeviceType, kAlertKindReport, kAlertElementUrl, 0, 0, rescan.number,
                                 &rescan.copy, static_cast<std::uint32_t>(length), rescan.data);
}

// Copies the host up to its first "/" or its end, at most kHostSize - 1
// bytes, to data (which has room for kHostSize) and ends it with a zero;
// returns its length.
std::size_t CopyHost(const char* host, char* data) {
  std::size_t n = 0;
#if defined(__SSE2__)
  for (; n + 16 <= kHostSize; n += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(host + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + n), bytes);
    const int ends = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))));
    if (ends) {
      n = std::min(n + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(ends))), kHostSize - 1);
      data[n] = '\0';
      return n;
    }
  }
#endif
  for (; n < kHostSize - 1 && host[n] && host[n] != '/'; ++n) data[n] = host[n];
  n = std::min(n, kHostSize - 1);
  data[n] = '\0';
  return n;
}

// A name (SRC or HREF) can begin only where a byte begins one and the next
// byte goes on with it: tested in pairs, the many letters "s" and "h" of a
// text stop no search. Made once: the texts are the table's and never change.
const PairStarts& NameStarts(const ParserNode* states) {
  static const PairStarts names(states[kStateSrc].text, states[kStateHref].text);
  return names;
}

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
  static std::size_t Keep(const ScbCursor& from, const ScbCursor& to, char* data, std::size_t length,
                          std::size_t limit) {
    return KeepValueBytes(from, to, data, length, limit);
  }
  bool SeekKeeping(ScbCursor& at, unsigned state, char* data, std::size_t& length, std::size_t limit) const;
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
  std::size_t Keep(Place from, Place to, char* data, std::size_t length, std::size_t limit) const {
    return KeepValueBytes(from, to, block_end, data, length, limit);
  }
  bool SeekKeeping(Place& at, unsigned state, char* data, std::size_t& length, std::size_t limit) const;
};

// Moves at to the first byte of the element that the run function does not
// pass over; false when it passes all bytes before the element ends.
template <class Element, class Run>
bool Seek(const Element& element, typename Element::Place& at, const Run& run_of) {
  while (element.Inside(at)) {
    const std::uint32_t n = element.BytesBefore(at);
    const std::uint32_t run = run_of(Element::Address(at), n, element.Readable(at));
    Element::Step(at, run);
    if (run < n) return true;
  }
  return false;
}

// Moves at to the first byte of the element that begins a text of the
// state's search cycle.
template <class Element>
bool SeekStop(const Element& element, typename Element::Place& at, unsigned state) {
  const SearchCycle& cycle = kSharedShape.cycles[state];
  return Seek(element, at, [&cycle](const std::uint8_t* data, std::uint32_t n, std::uint32_t readable) {
    return BytesBeforeStop(cycle, data, n, readable);
  });
}

// SeekStop to a value's end, the bytes passed over kept as KeepValueBytes
// keeps them.
template <class Element>
bool SeekThenKeep(const Element& element, typename Element::Place& at, unsigned state, char* data,
                  std::size_t& length, std::size_t limit) {
  const typename Element::Place from = at;
  if (!SeekStop(element, at, state)) return false;
  length = element.Keep(from, at, data, length, limit);
  return true;
}

bool QueuedElement::SeekKeeping(ScbCursor& at, unsigned state, char* data, std::size_t& length,
                                std::size_t limit) const {
  return SeekThenKeep(*this, at, state, data, length, limit);
}

// Within one block the bytes are kept on the way to the value's end, 16 at
// a time, where the end's cycle stops at one or two bytes (its list): each
// run before a stop is stored whole unless it holds a quote or a space.
bool BlockElement::SeekKeeping(Place& at, unsigned state, char* data, std::size_t& length,
                               std::size_t limit) const {
  const SearchCycle& cycle = kSharedShape.cycles[state];
#if defined(__SSE2__)
  if (cycle.listed == 0 || cycle.listed > 2) return SeekThenKeep(*this, at, state, data, length, limit);
  const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(cycle.spread[0].data()));
  const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(cycle.spread[1].data()));
  // In locals: the stores to the data could reach any of the fields.
  const std::uint8_t* p = at;
  const std::uint8_t* const stop = end;
  const std::uint8_t* const readable_end = block_end;
  std::size_t kept = length;
  while (p < stop && readable_end - p >= 16) {
    const auto n = static_cast<unsigned>(std::min<std::ptrdiff_t>(stop - p, 16));
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, w0), _mm_cmpeq_epi8(bytes, w1))));
    const auto run = static_cast<unsigned>(__builtin_ctz(stops | (1u << n)));
    const auto dropped = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))));
    if (dropped & ((1u << run) - 1)) {
      kept = KeepValueBytes(p, p + run, readable_end, data, kept, limit);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + kept), bytes);  // room for it at the limit
      kept = std::min<std::size_t>(kept + run, limit);
    }
    p += run;
    if (run < n) {
      at = p;
      length = kept;
      return true;
    }
  }
  at = p;
  length = kept;
#endif
  return SeekThenKeep(*this, at, state, data, length, limit);
}

// True when the state's whole text stands at the place before the element
// ends. Where 16 bytes can be read and the text lies in them, one compare.
template <class Element>
bool TextAt(const Element& element, typename Element::Place at, const ParserNode& state, unsigned index) {
  if (element.Readable(at) >= 16 && element.BytesBefore(at) >= state.text_length)
    return MatchingBytes(kSharedShape.texts[index], Element::Address(at)) >= state.text_length;
  for (const char* c = state.text; *c; ++c) {
    if (!element.Inside(at) || !ByteMatches(Element::Byte(at), *c)) return false;
    Element::Step(at, 1);
  }
  return true;
}

// The actions of the states as the main walk calls them: with the copy,
// its cursors set as the walk leaves them.
template <class Element>
class TableCalls {
 public:
  using Place = typename Element::Place;
  TableCalls(Rescan& rescan, const Element& element) : rescan_(rescan), element_(element) {}

  void Name(ParserNode& state, bool, Place mark, Place scan) { Act(state, mark, scan); }
  void ValueStart(ParserNode& state, Place mark, Place scan) { Act(state, mark, scan); }
  bool SeekValueEnd(Place& at, unsigned state) { return SeekStop(element_, at, state); }
  void ValueEnd(ParserNode& state, Place mark, Place scan) { Act(state, mark, scan); }
  std::uint32_t Flags() const { return rescan_.copy.flags; }

 private:
  void Act(ParserNode& state, Place mark, Place scan) {
    if (!state.action) return;
    HttpScb* copy = &rescan_.copy;
    copy->mark = element_.Cursor(mark);
    copy->scan = element_.Cursor(scan);
    copy->current_state = &state;
    copy->match = state.text + state.text_length;
    state.action(copy);
  }

  Rescan& rescan_;
  const Element& element_;
};

// The page filters' own actions (SrcAttr, HrefAttr, MarkStart, UrlValueEnd),
// done in place with what they change of the copy that the re-scan reads
// later: its flags (kept here, the copy being the walk's alone), and the
// value, kept on the way to its end.
template <class Element>
class FilterActions {
 public:
  using Place = typename Element::Place;
  FilterActions(Rescan& rescan, const Element& element)
      : rescan_(rescan), element_(element), flags_(rescan.copy.flags) {}

  // True when the states' actions are these.
  static bool Named(const ParserNode* states) {
    return states[kStateSrc].action == SrcAttr && states[kStateHref].action == HrefAttr &&
           states[kStateQuote].action == MarkStart && states[kStateBare].action == MarkStart &&
           states[kStateQuotedEnd].action == UrlValueEnd && states[kStateQuotedClose].action == UrlValueEnd &&
           states[kStateBareEnd].action == UrlValueEnd && states[kStateBareClose].action == UrlValueEnd;
  }

  void Name(ParserNode&, bool src, Place, Place) {
    flags_ = src ? flags_ | kFlagReadingSrc : flags_ & ~kFlagReadingSrc;
  }
  void ValueStart(ParserNode&, Place, Place) { flags_ &= ~(kFlagNameSeen | kFlagHrefSeen); }
  // Before at stands at most the value's opening quote, which is not kept.
  bool SeekValueEnd(Place& at, unsigned state) {
    length_ = rescan_.ValueStart();
    return element_.SeekKeeping(at, state, rescan_.data, length_, rescan_.ValueLimit());
  }
  void ValueEnd(ParserNode&, Place, Place) {
    flags_ = (flags_ & kFlagReadingSrc) ? flags_ | kFlagSrcLast : flags_ & ~kFlagSrcLast;
    RaiseReport(rescan_, length_);
  }
  std::uint32_t Flags() const { return flags_; }

 private:
  Rescan& rescan_;
  const Element& element_;
  std::uint32_t flags_;
  std::size_t length_ = 0;  // of the data, the value kept so far
};

// States 35 to 45 with the rules of the main walk over the element only (a
// text not matched before the element ends is not matched at all). Each
// search goes 16 bytes at a time: to a possible name, then to a stop byte
// of the search cycle of "=" and of each value's end. The texts after the
// name are one byte each.
template <class Element, class Actions>
void Walk(Actions& actions, const Element& element, typename Element::Place at, ParserNode* states) {
  using Place = typename Element::Place;
  const PairStarts& names = NameStarts(states);
  const auto name_run = [&names](const std::uint8_t* data, std::uint32_t n, std::uint32_t readable) {
    return names.BytesBefore(data, n, readable);
  };
  for (;;) {
    ParserNode* name = nullptr;
    while (!name && Seek(element, at, name_run)) {
      if (TextAt(element, at, states[kStateSrc], kStateSrc))
        name = &states[kStateSrc];
      else if (TextAt(element, at, states[kStateHref], kStateHref))
        name = &states[kStateHref];
      else
        Element::Step(at, 1);
    }
    if (!name) return;
    Place after = at;
    Element::Step(after, name->text_length);
    actions.Name(*name, name == &states[kStateSrc], at, after);
    at = after;

    // The "=" most often follows the name at once.
    if (!element.Inside(at)) return;
    if (!IsStop(kSharedShape.cycles[kStateEquals], Element::Byte(at)) && !SeekStop(element, at, kStateEquals)) return;
    Element::Step(at, 1);

    unsigned value_end = kStateBareEnd;
    for (;; Element::Step(at, 1)) {
      if (!element.Inside(at)) return;
      const std::uint8_t byte = Element::Byte(at);
      if (ByteMatches(byte, states[kStateQuote].text[0])) {
        after = at;
        Element::Step(after, 1);
        actions.ValueStart(states[kStateQuote], at, after);
        at = after;
        value_end = kStateQuotedEnd;
        break;
      }
      if (!ByteMatches(byte, states[kStateSpace].text[0]) && !ByteMatches(byte, states[kStateTab].text[0])) {
        actions.ValueStart(states[kStateBare], at, at);
        break;
      }
    }

    if (!actions.SeekValueEnd(at, value_end)) return;
    ParserNode& ended = states[value_end];
    ParserNode& end = ByteMatches(Element::Byte(at), ended.text[0]) ? ended : *ended.mismatch_state;
    after = at;
    Element::Step(after, 1);
    actions.ValueEnd(end, at, after);
    at = after;
  }
}

// The walk with the page filters' actions done in place where the states
// name them, else with the states' actions called; returns the flags the
// walk leaves.
template <class Element>
std::uint32_t WalkElement(Rescan& rescan, const Element& element, typename Element::Place at, ParserNode* states) {
  if (FilterActions<Element>::Named(states)) {
    FilterActions<Element> actions(rescan, element);
    Walk(actions, element, at, states);
    return actions.Flags();
  }
  TableCalls<Element> actions(rescan, element);
  Walk(actions, element, at, states);
  return actions.Flags();
}

}  // namespace

void RescanElement(HttpScb* scb) {
  Rescan rescan;
  HttpScb* copy = &rescan.copy;
  copy->flags = ReadFlags(scb);
  ScbCursor start = scb->work;
  if (!start.left) SettleCursor(start);
  copy->work = start;
  rescan.host_length = CopyHost(scb->host(), rescan.data);
  rescan.number = NextRescanNumber();
  const ScbCursor end = scb->scan;
  std::uint32_t flags;
  if (start.block && end.block == start.block && end.position >= start.position)
    flags = WalkElement(rescan, BlockElement{start.block, end.position, start.position + start.left}, start.position,
                        scb->states);
  else
    flags = WalkElement(rescan, QueuedElement{end}, start, scb->states);
  ChangeFlagsWhereNeeded(scb, flags, 0);
}

void SrcAttr(HttpScb* scb) { ChangeFlagsWhereNeeded(scb, kFlagReadingSrc, 0); }
void HrefAttr(HttpScb* scb) { ChangeFlagsWhereNeeded(scb, 0, kFlagReadingSrc); }

void UrlValueEnd(HttpScb* copy) {
  Rescan& rescan = RescanOf(copy);
  const bool src = ReadFlags(copy) & kFlagReadingSrc;
  ChangeFlagsWhereNeeded(copy, src ? kFlagSrcLast : 0, src ? 0 : kFlagSrcLast);
  RaiseReport(rescan, KeepValueBytes(copy->work, copy->mark, rescan.data, rescan.ValueStart(), rescan.ValueLimit()));
}

}  // namespace kestrel::pagesift
