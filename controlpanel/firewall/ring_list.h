// A circular doubly linked list threaded through the records themselves
// (each has `next` and `prev`). The records live in an arena, so the list
// never owns or frees them.
#pragma once

namespace kestrel::firewall {

template <typename T>
struct RingList {
  T* first = nullptr;

  bool empty() const { return first == nullptr; }
  T* last() const { return first ? first->prev : nullptr; }

  void Append(T* item) {
    if (!first) {
      first = item->next = item->prev = item;
      return;
    }
    Link(first->prev, item, first);
  }

  // The first item's neighbour becomes first when the first item leaves.
  void Unlink(T* item) {
    if (item->next == item) {
      first = nullptr;
    } else {
      item->prev->next = item->next;
      item->next->prev = item->prev;
      if (first == item) first = item->next;
    }
    item->next = item->prev = nullptr;
  }

  // item takes pos's place; it becomes first when pos was.
  void InsertBefore(T* pos, T* item) {
    Link(pos->prev, item, pos);
    if (first == pos) first = item;
  }

  void InsertAfter(T* pos, T* item) { Link(pos, item, pos->next); }

  class Iterator {
   public:
    Iterator(T* at, T* first) : at_(at), first_(first) {}
    T* operator*() const { return at_; }
    Iterator& operator++() {
      at_ = at_->next == first_ ? nullptr : at_->next;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    T* at_;
    T* first_;
  };
  Iterator begin() const { return Iterator(first, first); }
  Iterator end() const { return Iterator(nullptr, first); }

 private:
  static void Link(T* before, T* item, T* after) {
    item->prev = before;
    item->next = after;
    before->next = item;
    after->prev = item;
  }
};

}  // namespace kestrel::firewall
