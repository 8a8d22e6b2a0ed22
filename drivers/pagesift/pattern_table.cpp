#include "pagesift/pattern_table.h"

#include <atomic>
#include <cstring>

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
  bool Next(std::uint8_t& byte) {
    if (at.left == 0) SettleCursor(at);
    if (!at.block || at.left == 0 || (at.block == end.block && at.position == end.position)) return false;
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
    Pattern* pattern = table.patterns[entry - kLeafEntry];
    for (const char* rest = pattern->text + pattern->depth; *rest; ++rest)
      if (!bytes.Next(byte) || !ClassEqual(byte, Byte(*rest))) return nullptr;
    return pattern;
  }
}

// A start whose first byte begins no pattern matches nothing: plain text
// steps over such bytes at once.
void SkipBarrenStarts(const PatternTable& table, TextBytes& bytes) {
  const TrieNode& root = *table.nodes[0];
  while (bytes.at != bytes.end && root.entries[CharClass(*bytes.at)] == 0) ++bytes.at;
}
void SkipBarrenStarts(const PatternTable&, HeldBytes&) {}

// Tries every start in turn.
template <class Bytes>
Pattern* MatchAnywhere(const PatternTable* table, Bytes bytes) {
  if (!table) return nullptr;
  for (;;) {
    SkipBarrenStarts(*table, bytes);
    if (Pattern* found = MatchHere(*table, bytes)) return found;
    std::uint8_t skipped = 0;
    if (!bytes.Next(skipped)) return nullptr;
  }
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
  return table;
}

void FreeTable(PatternTable* table) {
  if (!table) return;
  for (std::uint32_t i = 0; i < table->node_count; ++i) Free(table->nodes[i]);
  Free(table->nodes);
  Free(table->patterns);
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

// The reader only has to be alive: the site is the connection's.
Pattern* SiteBlockInHeld(const ConfigReader&, HttpScb* scb) {
  return MatchHeld(scb, [&](auto bytes) { return ListContained(SitePatterns(scb, false), bytes); });
}

Pattern* SiteExceptionInHeld(const ConfigReader&, HttpScb* scb) {
  return MatchHeld(scb, [&](auto bytes) { return ListContained(SitePatterns(scb, true), bytes); });
}

void CountPatternHit(Pattern* pattern) {
  if (pattern) kern::InterlockedIncrement(&pattern->hits);
}

}  // namespace kestrel::pagesift
