/*
 * Keeps reply texts in one linked list behind a single lock. InternReply holds the lock over both
 * search and insertion, so two threads cannot add the same text twice. Entries stay in place until
 * FreeReplyPool, after which no pointer into the pool may be used.
 */
#include "pagesift/reply_pool.h"

#include <cstring>
#include <mutex>

#include "pagesift/driver_state.h"
#include "pagesift/text_compare.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

struct ReplyEntry {
  ReplyEntry* next;
  char text[kConfigTextSize];
};

// Interning runs on reload threads only; readers follow the returned text
// pointers and never walk the list.
struct ReplyPool {
  std::mutex lock;
  ReplyEntry* head = nullptr;
  std::size_t count = 0;
};

ReplyPool& Pool() {
  static ReplyPool pool;
  return pool;
}

}  // namespace

const char* InternReply(const char* text, const char* fallback) {
  char cut[kConfigTextSize];
  // Cut before the search, so texts that differ only past the cut share an entry.
  CopyCutText(text, cut, sizeof(cut));
  ReplyPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  for (const ReplyEntry* entry = pool.head; entry; entry = entry->next)
    if (TextsEqualFolded(entry->text, cut)) return entry->text;
  // Tested after the search, so a full pool still finds the texts it holds.
  if (pool.count >= kReplyPoolLimit) return fallback;
  auto* entry = static_cast<ReplyEntry*>(Allocate(sizeof(ReplyEntry)));
  if (!entry) return nullptr;
  std::memcpy(entry->text, cut, sizeof(cut));
  entry->next = pool.head;
  pool.head = entry;
  ++pool.count;
  return entry->text;
}

void FreeReplyPool() {
  ReplyPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  while (ReplyEntry* entry = pool.head) {
    pool.head = entry->next;
    Free(entry);
  }
  pool.count = 0;
}

}  // namespace kestrel::pagesift
