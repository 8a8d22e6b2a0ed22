/*
 * Splits the value names of one registry key into linked lists of pool-allocated patterns by the
 * first byte of each value's data. LoadPatterns gathers them in local PatternList objects and
 * hands plain head pointers to the caller, who then owns the nodes. FreePatterns releases such a
 * list, and a failed allocation gives up both lists, not just the one being extended.
 */
#include "pagesift/block_patterns.h"

#include <cstring>

#include "pagesift/config_registry.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/text_compare.h"

namespace kestrel::pagesift {

namespace {

// A list being read, appended at its end.
struct PatternList {
  Pattern* head = nullptr;
  // Points at the last node's next, or at head while the list is empty, so appending needs no
  // special case.
  Pattern** tail = &head;
  std::uint32_t count = 0;

  // False when memory runs out.
  bool Append(const char* name) {
    // A full list still answers true, because false would make LoadPatterns discard the 65536
    // patterns already read.
    if (count >= kPatternListLimit) return true;
    auto* pattern = static_cast<Pattern*>(Allocate(sizeof(Pattern)));
    if (!pattern) return false;
    std::memset(pattern, 0, sizeof(*pattern));
    CopyCutText(name, pattern->text, sizeof(pattern->text));
    *tail = pattern;
    tail = &pattern->next;
    ++count;
    return true;
  }
};

}  // namespace

void LoadPatterns(const std::string& block_key, Pattern** block, Pattern** exceptions) {
  PatternList blocks;
  PatternList excepted;
  bool failed = false;
  ForEachValueName(block_key, [&](const char* name) {
    if (!name[0]) return true;
    const std::uint8_t data = ReadFirstDataByte(block_key, name);
    if (data == kBlockPatternData)
      failed = !blocks.Append(name);
    else if (data == kExceptionPatternData && exceptions)
      failed = !excepted.Append(name);
    // Stopping at the first failure keeps a later successful Append from setting failed back to
    // false.
    return !failed;
  });
  if (failed) {
    FreePatterns(blocks.head);
    FreePatterns(excepted.head);
    ReportError(kPatternsAllocationFailed);
    blocks.head = excepted.head = nullptr;
  }
  *block = blocks.head;
  if (exceptions) *exceptions = excepted.head;
}

void FreePatterns(Pattern* list) {
  while (list) {
    // next is fetched first because the node may not be read after Free.
    Pattern* next = list->next;
    Free(list);
    list = next;
  }
}

}  // namespace kestrel::pagesift
