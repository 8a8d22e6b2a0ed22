// The pattern table: the global block patterns compiled into a trie over
// the 70 character classes, owning the site list it was built with; and the
// lookups of the global, site block and site exception patterns.
//
// The lookups take the reader count themselves. A returned pattern may be
// used (its text read, CountPatternHit) only while the caller holds a
// ConfigReader of its own around the lookup; without one, use only whether
// it is null.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pagesift/http_scb.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

inline constexpr std::uint32_t kClassCount = 70;

// A trie entry: 0, kLeafEntry + pattern number, or kInnerEntry + node number.
inline constexpr std::uint32_t kLeafEntry = 0x40000000;
inline constexpr std::uint32_t kInnerEntry = 0x80000000;

struct TrieNode {
  std::uint32_t entries[kClassCount];
};

// At most this many distinct bytes below 0x80 that begin a pattern are
// listed for the vector scan; with more, starts are found byte by byte.
inline constexpr std::uint32_t kListedStarts = 8;

struct PatternTable {
  std::uint32_t pattern_count;
  Pattern** patterns;  // index = pattern number
  std::uint32_t node_count;
  TrieNode** nodes;  // node 0 is the root
  Pattern* global_patterns;
  SiteRecord* sites;  // longest names first
  // Per pattern number, the text that follows what the trie consumes: a
  // lookup reads these and the nodes only, never the patterns, whose hit
  // counts other threads write.
  const char** tails;
  // The bytes whose class the root has an entry for: a start at any other
  // byte matches nothing.
  bool starts[256];
  std::uint32_t ascii_start_count;          // distinct starts below 0x80
  std::uint8_t ascii_starts[kListedStarts];  // when they fit: listed, the rest repeats the first
  bool high_starts;                          // some start is 0x80 or above
};

// Builds the table over the global patterns (setting their depths); the
// table takes both lists. Null when memory runs out: the error is reported
// and the lists stay the caller's.
PatternTable* BuildTable(Pattern* global_patterns, SiteRecord* sites);

// Frees the nodes, the pattern array, the global patterns, the sites with
// their patterns, and the table. Null is allowed.
void FreeTable(PatternTable* table);

// The first global pattern contained in text, tried from each start in
// turn, characters compared by class. No table or no text: null.
Pattern* MatchTable(const PatternTable* table, const char* text, std::size_t length);

// MatchTable on the current table under the reader count.
Pattern* TableMatchText(const char* text, std::size_t length);

// The same over the held element, from the work cursor up to the scan
// cursor, across blocks, under a reader the caller holds (an element's
// checks take the reader count once, not once each).
Pattern* TableMatchHeld(const ConfigReader& reader, HttpScb* scb);

// The connection's site patterns: the first block (or exception) pattern
// contained in the URL (zero-terminated) or in the held element, letters
// compared through the lower-case table. No site: null.
Pattern* SiteBlockInUrl(HttpScb* scb, const char* url);
Pattern* SiteExceptionInUrl(HttpScb* scb, const char* url);
Pattern* SiteBlockInHeld(const ConfigReader& reader, HttpScb* scb);
Pattern* SiteExceptionInHeld(const ConfigReader& reader, HttpScb* scb);

// Counts a pattern that removed an element or a pop-up.
void CountPatternHit(Pattern* pattern);

}  // namespace kestrel::pagesift
