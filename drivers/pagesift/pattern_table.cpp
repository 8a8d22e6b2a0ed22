#include "pagesift/pattern_table.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/interlocked.h"
#include "pagesift/block_patterns.h"
#include "pagesift/char_tables.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/site_list.h"
#include "pagesift/table_readers.h"

namespace kestrel::pagesift {

namespace {

constexpr const char* kTableAllocationFailed = "BuildTable: Memory allocation failure!";
constexpr std::uint32_t kFirstNodeCapacity = 16;

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

// The node array grows by doubling while the table is built.
struct NodeArray {
  TrieNode** nodes = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;

  // The number of a new empty node; false when memory runs out.
  bool Add(std::uint32_t* number) {
    if (count == capacity) {
      const std::uint32_t wanted = capacity ? capacity * 2 : kFirstNodeCapacity;
      auto* grown = static_cast<TrieNode**>(Allocate(sizeof(TrieNode*) * wanted));
      if (!grown) return false;
      if (count) std::memcpy(grown, nodes, sizeof(TrieNode*) * count);
      Free(nodes);
      nodes = grown;
      capacity = wanted;
    }
    auto* node = static_cast<TrieNode*>(Allocate(sizeof(TrieNode)));
    if (!node) return false;
    std::memset(node, 0, sizeof(*node));
    nodes[count] = node;
    *number = count++;
    return true;
  }

  void FreeAll() {
    for (std::uint32_t i = 0; i < count; ++i) Free(nodes[i]);
    Free(nodes);
    *this = {};
  }
};

// Inserts pattern k; false when memory runs out.
bool Insert(NodeArray& nodes, Pattern** patterns, std::uint32_t k) {
  Pattern* pattern = patterns[k];
  pattern->depth = 0;
  if (!pattern->text[0]) return true;
  std::uint32_t node = 0;
  std::uint32_t i = 0;
  for (;;) {
    std::uint32_t* entry = &nodes.nodes[node]->entries[CharClass(Byte(pattern->text[i]))];
    if (*entry == 0) {
      *entry = kLeafEntry + k;
      pattern->depth = i + 1;
      return true;
    }
    if (*entry >= kInnerEntry) {
      pattern->depth = i + 1;
      if (!pattern->text[i + 1]) {
        *entry = kLeafEntry + k;  // a prefix of every pattern below covers them
        return true;
      }
      node = *entry - kInnerEntry;
      ++i;
      continue;
    }
    Pattern* other = patterns[*entry - kLeafEntry];
    if (!other->text[other->depth]) return true;  // the other pattern covers this one
    std::uint32_t split = 0;
    if (!nodes.Add(&split)) return false;
    nodes.nodes[split]->entries[CharClass(Byte(other->text[other->depth]))] = *entry;
    ++other->depth;
    *entry = kInnerEntry + split;  // nodes never move; only the pointer array grows
  }
}

// The tails of the patterns, copied into one block after the pointers to
// them; false when memory runs out.
bool CopyTails(PatternTable& table) {
  if (!table.pattern_count) return true;
  std::size_t size = sizeof(const char*) * table.pattern_count;
  for (std::uint32_t k = 0; k < table.pattern_count; ++k)
    size += std::strlen(table.patterns[k]->text + table.patterns[k]->depth) + 1;
  auto* block = static_cast<char*>(Allocate(size));
  if (!block) return false;
  auto** tails = reinterpret_cast<const char**>(block);
  char* text = block + sizeof(const char*) * table.pattern_count;
  for (std::uint32_t k = 0; k < table.pattern_count; ++k) {
    const char* tail = table.patterns[k]->text + table.patterns[k]->depth;
    const std::size_t length = std::strlen(tail) + 1;
    std::memcpy(text, tail, length);
    tails[k] = text;
    text += length;
  }
  table.tails = tails;
  return true;
}

// The starts of a built table, read off its root.
void NoteStarts(PatternTable& table) {
  const TrieNode& root = *table.nodes[0];
  for (unsigned byte = 0; byte < 256; ++byte) {
    const bool start = root.entries[CharClass(static_cast<std::uint8_t>(byte))] != 0;
    table.starts[byte] = start;
    if (!start) continue;
    if (byte >= 0x80) {
      table.high_starts = true;
    } else if (table.ascii_start_count++ < kListedStarts) {
      table.ascii_starts[table.ascii_start_count - 1] = static_cast<std::uint8_t>(byte);
    }
  }
  const std::uint32_t listed = table.ascii_start_count < kListedStarts ? table.ascii_start_count : kListedStarts;
  for (std::uint32_t i = listed; i < kListedStarts; ++i) table.ascii_starts[i] = table.ascii_starts[0];
}

#if defined(__SSE2__)
// The places of 16 bytes that may start a pattern, as bits: a place is a
// candidate when its byte is a listed start or, with high starts, any byte
// from 0x80 up; candidates are then checked against the full set.
template <unsigned kListed>
struct StartVectors {
  explicit StartVectors(const PatternTable& table) : high(table.high_starts ? 0xFFFFu : 0u) {
    for (unsigned k = 0; k < kListed; ++k) listed[k] = _mm_set1_epi8(static_cast<char>(table.ascii_starts[k]));
  }
  unsigned Candidates(const std::uint8_t* at) const {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hits = _mm_cmpeq_epi8(bytes, listed[0]);
    for (unsigned k = 1; k < kListed; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, listed[k]));
    return static_cast<unsigned>(_mm_movemask_epi8(hits)) | (static_cast<unsigned>(_mm_movemask_epi8(bytes)) & high);
  }
  __m128i listed[kListed];
  unsigned high;
};

// Returns the first start, or where the whole vectors ended (the bytes
// after go one by one).
template <unsigned kListed>
std::size_t VectorBarrenRun(const PatternTable& table, const std::uint8_t* data, std::size_t n) {
  const StartVectors<kListed> vectors(table);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (unsigned candidates = vectors.Candidates(data + i); candidates; candidates &= candidates - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (table.starts[data[at]]) return at;
    }
  }
  return i;
}
#endif

// How many of the n bytes at data come before the first start.
std::size_t BarrenRun(const PatternTable& table, const std::uint8_t* data, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (table.ascii_start_count <= 2)
    i = VectorBarrenRun<2>(table, data, n);
  else if (table.ascii_start_count <= 4)
    i = VectorBarrenRun<4>(table, data, n);
  else if (table.ascii_start_count <= kListedStarts)
    i = VectorBarrenRun<kListedStarts>(table, data, n);
#endif
  while (i < n && !table.starts[data[i]]) ++i;
  return i;
}

// Bytes of a text, read forwards.
struct TextBytes {
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool Next(std::uint8_t& byte) {
    if (at == end) return false;
    byte = *at++;
    return true;
  }
};

// Bytes of the held element: from the work cursor up to the scan cursor.
struct HeldBytes {
  ScbCursor at;
  ScbCursor end;
  bool AtEnd() const { return at.block == end.block && at.position == end.position; }
  bool Next(std::uint8_t& byte) {
    if (at.left == 0) SettleCursor(at);
    if (!at.block || at.left == 0 || AtEnd()) return false;
    byte = *at.position++;
    --at.left;
    return true;
  }
};

HeldBytes HeldOf(HttpScb* scb) {
  HeldBytes held{scb->work, scb->scan};
  SettleCursor(held.end);
  return held;
}

// match(bytes) over the held element; as plain text when it lies in one
// block, which is the common case and saves the cursor per byte.
template <class Match>
Pattern* MatchHeld(HttpScb* scb, Match match) {
  HeldBytes held = HeldOf(scb);
  SettleCursor(held.at);
  if (held.at.block && held.at.block == held.end.block && held.at.position <= held.end.position)
    return match(TextBytes{held.at.position, held.end.position});
  return match(held);
}

// The pattern that matches where the bytes start, if any.
template <class Bytes>
Pattern* MatchHere(const PatternTable& table, Bytes bytes) {
  const TrieNode* node = table.nodes[0];
  std::uint8_t byte = 0;
  for (;;) {
    if (!bytes.Next(byte)) return nullptr;
    const std::uint32_t entry = node->entries[CharClass(byte)];
    if (entry >= kInnerEntry) {
      node = table.nodes[entry - kInnerEntry];
      continue;
    }
    if (entry == 0) return nullptr;
    for (const char* rest = table.tails[entry - kLeafEntry]; *rest; ++rest)
      if (!bytes.Next(byte) || !ClassEqual(byte, Byte(*rest))) return nullptr;
    return table.patterns[entry - kLeafEntry];
  }
}

// A start whose first byte begins no pattern matches nothing: such bytes
// are stepped over a block's run at a time.
void SkipBarrenStarts(const PatternTable& table, HeldBytes& bytes) {
  for (;;) {
    if (bytes.at.left == 0) SettleCursor(bytes.at);
    if (!bytes.at.block || bytes.at.left == 0 || bytes.AtEnd()) return;
    const std::uint32_t n = BytesInBlockBefore(bytes.at, bytes.end);
    const auto run = static_cast<std::uint32_t>(BarrenRun(table, bytes.at.position, n));
    bytes.at.position += run;
    bytes.at.left -= run;
    if (run < n) return;
  }
}

// Tries every start in turn.
Pattern* MatchAnywhere(const PatternTable* table, HeldBytes bytes) {
  if (!table) return nullptr;
  for (;;) {
    SkipBarrenStarts(*table, bytes);
    if (Pattern* found = MatchHere(*table, bytes)) return found;
    std::uint8_t skipped = 0;
    if (!bytes.Next(skipped)) return nullptr;
  }
}

// The same over text in one piece, the starts from `at` on one by one.
Pattern* MatchFromEach(const PatternTable& table, const std::uint8_t* at, const std::uint8_t* end) {
  for (; at < end; ++at)
    if (table.starts[*at])
      if (Pattern* found = MatchHere(table, TextBytes{at, end})) return found;
  return nullptr;
}

// Candidate starts found in one pass: each 16 bytes are looked at once, the
// last ones in an overlapping vector when the text is long enough.
#if defined(__SSE2__)
template <unsigned kListed>
Pattern* VectorMatchAnywhere(const PatternTable& table, TextBytes text) {
  const StartVectors<kListed> vectors(table);
  const std::uint8_t* data = text.at;
  const auto n = static_cast<std::size_t>(text.end - text.at);
  const auto try_starts = [&](std::size_t base, unsigned candidates) -> Pattern* {
    for (; candidates; candidates &= candidates - 1) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (!table.starts[data[at]]) continue;
      if (Pattern* found = MatchHere(table, TextBytes{data + at, text.end})) return found;
    }
    return nullptr;
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    if (Pattern* found = try_starts(i, vectors.Candidates(data + i))) return found;
  if (i == n) return nullptr;
  if (n >= 16) return try_starts(n - 16, vectors.Candidates(data + n - 16) & (0xFFFFu << (i - (n - 16))));
  return MatchFromEach(table, data + i, text.end);
}
#endif

Pattern* MatchAnywhere(const PatternTable* table, TextBytes text) {
  if (!table) return nullptr;
#if defined(__SSE2__)
  if (table->ascii_start_count <= 2) return VectorMatchAnywhere<2>(*table, text);
  if (table->ascii_start_count <= 4) return VectorMatchAnywhere<4>(*table, text);
  if (table->ascii_start_count <= kListedStarts) return VectorMatchAnywhere<kListedStarts>(*table, text);
#endif
  return MatchFromEach(*table, text.at, text.end);
}

// The first pattern of the list whose text the bytes contain.
template <class Bytes>
Pattern* ListContained(Pattern* list, Bytes bytes) {
  for (Pattern* pattern = list; pattern; pattern = pattern->next) {
    if (!pattern->text[0]) continue;
    for (Bytes start = bytes;;) {
      Bytes at = start;
      const char* needle = pattern->text;
      std::uint8_t byte = 0;
      while (*needle && at.Next(byte) && LowerCase(byte) == LowerCase(Byte(*needle))) ++needle;
      if (!*needle) return pattern;
      if (!start.Next(byte)) break;
    }
  }
  return nullptr;
}

Pattern* SitePatterns(HttpScb* scb, bool exceptions) {
  const SiteRecord* site = SiteOf(scb);
  if (!site) return nullptr;
  return exceptions ? site->exceptions : site->block;
}

}  // namespace

PatternTable* BuildTable(Pattern* global_patterns, SiteRecord* sites) {
  auto* table = static_cast<PatternTable*>(Allocate(sizeof(PatternTable)));
  if (table) std::memset(table, 0, sizeof(*table));
  NodeArray nodes;
  std::uint32_t root = 0;
  bool built = table && nodes.Add(&root);
  if (built) {
    for (const Pattern* p = global_patterns; p; p = p->next) ++table->pattern_count;
    if (table->pattern_count) {
      table->patterns = static_cast<Pattern**>(Allocate(sizeof(Pattern*) * table->pattern_count));
      built = table->patterns != nullptr;
    }
  }
  if (built) {
    std::uint32_t k = 0;
    for (Pattern* p = global_patterns; p; p = p->next) table->patterns[k++] = p;
    for (k = 0; built && k < table->pattern_count; ++k) built = Insert(nodes, table->patterns, k);
    built = built && CopyTails(*table);
  }
  if (!built) {
    nodes.FreeAll();
    if (table) Free(table->patterns);
    Free(table);
    ReportError(kTableAllocationFailed);
    return nullptr;
  }
  table->nodes = nodes.nodes;
  table->node_count = nodes.count;
  table->global_patterns = global_patterns;
  table->sites = sites;
  NoteStarts(*table);
  return table;
}

void FreeTable(PatternTable* table) {
  if (!table) return;
  for (std::uint32_t i = 0; i < table->node_count; ++i) Free(table->nodes[i]);
  Free(table->nodes);
  Free(table->patterns);
  Free(table->tails);
  FreePatterns(table->global_patterns);
  FreeSites(table->sites);
  Free(table);
}

Pattern* MatchTable(const PatternTable* table, const char* text, std::size_t length) {
  if (!text) return nullptr;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  return MatchAnywhere(table, TextBytes{bytes, bytes + length});
}

Pattern* TableMatchText(const char* text, std::size_t length) {
  ConfigReader reader;
  return MatchTable(reader.table(), text, length);
}

Pattern* TableMatchHeld(const ConfigReader& reader, HttpScb* scb) {
  if (!reader.table()) return nullptr;
  return MatchHeld(scb, [&](auto bytes) { return MatchAnywhere(reader.table(), bytes); });
}

Pattern* SiteBlockInUrl(HttpScb* scb, const char* url) {
  ConfigReader reader;
  if (!url) return nullptr;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(url);
  return ListContained(SitePatterns(scb, false), TextBytes{bytes, bytes + std::strlen(url)});
}

Pattern* SiteExceptionInUrl(HttpScb* scb, const char* url) {
  ConfigReader reader;
  if (!url) return nullptr;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(url);
  return ListContained(SitePatterns(scb, true), TextBytes{bytes, bytes + std::strlen(url)});
}

// The reader only has to be alive: the site is the connection's. Most
// sites have no patterns of their own: then the element is not looked at.
Pattern* SiteBlockInHeld(const ConfigReader&, HttpScb* scb) {
  Pattern* list = SitePatterns(scb, false);
  if (!list) return nullptr;
  return MatchHeld(scb, [&](auto bytes) { return ListContained(list, bytes); });
}

Pattern* SiteExceptionInHeld(const ConfigReader&, HttpScb* scb) {
  Pattern* list = SitePatterns(scb, true);
  if (!list) return nullptr;
  return MatchHeld(scb, [&](auto bytes) { return ListContained(list, bytes); });
}

void CountPatternHit(Pattern* pattern) {
  if (pattern) kern::InterlockedIncrement(&pattern->hits);
}

}  // namespace kestrel::pagesift
