/*
 * Keeps the intercepted bindings in a doubly linked list and counts the references to each record.
 * Find looks a record up and takes a reference, Release gives it back, and WaitUnreferenced blocks
 * until the count is zero. Where both locks are needed, the list's is taken before the record's.
 */
#include "wiresift/binding_list.h"

namespace kestrel::wiresift {

namespace {
const void* KeyOf(const BindingRecord* record, Key key) {
  switch (key) {
    case Key::kSend:
      return record->send_key;
    case Key::kContext:
      return record->context_key;
    case Key::kLower:
      return record->lower_key;
  }
  // Find turns null values away, so a null key never matches.
  return nullptr;
}
}  // namespace

void BindingList::Add(BindingRecord* record) {
  kern::SpinLockGuard guard(lock_);
  record->previous = nullptr;
  record->next = head_;
  if (head_) head_->previous = record;
  head_ = record;
}

void BindingList::Remove(BindingRecord* record) {
  kern::SpinLockGuard guard(lock_);
  if (record->previous) {
    record->previous->next = record->next;
  } else if (head_ == record) {
    head_ = record->next;
  }
  if (record->next) record->next->previous = record->previous;
  // Cleared links make a second Remove of the same record harmless.
  record->next = record->previous = nullptr;
  // A stale entry would let Find return a record that is no longer listed.
  for (Cache& c : caches_)
    if (c.record == record) c = Cache{};
}

BindingRecord* BindingList::First() {
  kern::SpinLockGuard guard(lock_);
  return head_;
}

std::uint32_t BindingList::Count() {
  kern::SpinLockGuard guard(lock_);
  std::uint32_t n = 0;
  for (const BindingRecord* r = head_; r; r = r->next) ++n;
  return n;
}

void BindingList::SetAllStates(std::uint32_t state) {
  kern::SpinLockGuard guard(lock_);
  for (BindingRecord* r = head_; r; r = r->next) r->state.store(state);
}

BindingRecord* BindingList::Find(Key key, const void* value) {
  if (!value) return nullptr;
  kern::SpinLockGuard guard(lock_);
  Cache& cache = caches_[static_cast<int>(key)];
  BindingRecord* found = cache.key == value ? cache.record : nullptr;
  for (BindingRecord* r = head_; !found && r; r = r->next)
    if (KeyOf(r, key) == value) found = r;
  if (!found) return nullptr;
  cache = Cache{value, found};
  // Counted while the list lock is still held, so Remove cannot slip in between the match and the
  // reference.
  kern::SpinLockGuard record_guard(found->lock);
  ++found->references;
  return found;
}

void BindingList::AddReference(BindingRecord* record) {
  kern::SpinLockGuard guard(record->lock);
  ++record->references;
}

void BindingList::Release(BindingRecord* record) {
  kern::SpinLockGuard guard(record->lock);
  // Zero is an ordinary count for an active record; it is signalled just while closing.
  if (--record->references == 0 && record->state.load() == kRecordClosing) record->unreferenced.Set();
}

void BindingList::WaitUnreferenced(BindingRecord* record) {
  {
    kern::SpinLockGuard guard(record->lock);
    record->state.store(kRecordClosing);
    // Without holders no Release will come to set the event.
    if (record->references == 0) record->unreferenced.Set();
  }
  record->unreferenced.Wait();
  // The last release sets the event while it holds the record's lock: take
  // the lock once, so that it has let go before the caller frees the record.
  kern::SpinLockGuard guard(record->lock);
}

}  // namespace kestrel::wiresift
