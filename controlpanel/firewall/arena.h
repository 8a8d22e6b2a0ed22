// A private growable heap: every record and string of one rule set comes from
// it, and releasing the arena releases them all at once. Blocks grow from
// kFirstBlock bytes; the total never exceeds the limit given at construction,
// so exhaustion is a result (null) that callers and tests can reach.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>

namespace kestrel::firewall {

class Arena {
 public:
  static constexpr std::size_t kFirstBlock = 8192;

  explicit Arena(std::size_t limit) : limit_(limit) {}
  ~Arena() { Release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // size bytes aligned to align (a power of two), zeroed; null when exhausted.
  void* Allocate(std::size_t size, std::size_t align);

  // A value-initialised T; arena records are never destroyed one by one.
  template <typename T>
  T* New() {
    static_assert(std::is_trivially_destructible_v<T>);
    void* place = Allocate(sizeof(T), alignof(T));
    return place ? new (place) T{} : nullptr;
  }

  // A zero-terminated copy of text; null when exhausted.
  const char* CopyText(std::string_view text);

  // Frees every block; the arena can be used again afterwards.
  void Release();

  std::size_t reserved() const { return reserved_; }

 private:
  struct Block;
  Block* blocks_ = nullptr;
  std::size_t limit_;
  std::size_t reserved_ = 0;  // bytes of all blocks, headers included
};

// A growable array inside an arena. Growing copies into a larger piece and
// leaves the old one to the arena.
template <typename T>
struct ArenaArray {
  static_assert(std::is_trivially_copyable_v<T>);
  T* items = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;

  bool Append(Arena& arena, const T& value) {
    if (count == capacity) {
      const std::uint32_t grown = capacity ? capacity * 2 : 4;
      void* place = arena.Allocate(sizeof(T) * grown, alignof(T));
      if (!place) return false;
      T* moved = static_cast<T*>(place);
      for (std::uint32_t i = 0; i < count; ++i) moved[i] = items[i];
      items = moved;
      capacity = grown;
    }
    items[count++] = value;
    return true;
  }
  void Clear() { count = 0; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
};

}  // namespace kestrel::firewall
