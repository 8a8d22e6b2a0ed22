// Stands in for the kernel's interlocked operations: atomic read-modify-write
// on 32-bit and pointer-sized integers and on pointers (entry points too).
//
// Each operation takes either a std::atomic word or the address of a plain,
// naturally aligned word inside a record (reached through std::atomic_ref, so
// the record keeps its layout). A word that is changed this way is read with
// InterlockedRead too, never plainly. Every operation is a full barrier, as on
// the original. Increment, Decrement and Add return the new value; Exchange
// and CompareExchange return the value found. Arithmetic wraps around.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kestrel::kern {

template <class T>
concept InterlockedInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                             (sizeof(T) == sizeof(std::int32_t) || sizeof(T) == sizeof(void*));

template <class T>
concept InterlockedWord = InterlockedInteger<T> || std::is_pointer_v<T>;

namespace detail {

// a + b with wrap-around, also for signed words (no overflow in the arithmetic).
template <InterlockedInteger T>
constexpr T WrappingAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

// Shared by the std::atomic and std::atomic_ref forms, which have one API.
template <class Atomic>
using ValueOf = typename std::remove_cvref_t<Atomic>::value_type;

template <class Atomic>
ValueOf<Atomic> Add(Atomic&& word, ValueOf<Atomic> value) {
  return WrappingAdd(word.fetch_add(value), value);
}

template <class Atomic>
ValueOf<Atomic> CompareExchange(Atomic&& word, ValueOf<Atomic> exchange, ValueOf<Atomic> comparand) {
  word.compare_exchange_strong(comparand, exchange);
  return comparand;
}

}  // namespace detail

// The value in word, read atomically.
template <InterlockedWord T>
T InterlockedRead(const std::atomic<T>& word) {
  return word.load();
}
template <InterlockedWord T>
T InterlockedRead(T* word) {
  return std::atomic_ref<T>(*word).load();
}

// word += value; returns the new value.
template <InterlockedInteger T>
T InterlockedAdd(std::atomic<T>& word, std::type_identity_t<T> value) {
  return detail::Add(word, value);
}
template <InterlockedInteger T>
T InterlockedAdd(T* word, std::type_identity_t<T> value) {
  return detail::Add(std::atomic_ref<T>(*word), value);
}

// ++word; returns the new value.
template <InterlockedInteger T>
T InterlockedIncrement(std::atomic<T>& word) {
  return detail::Add(word, T{1});
}
template <InterlockedInteger T>
T InterlockedIncrement(T* word) {
  return detail::Add(std::atomic_ref<T>(*word), T{1});
}

// --word; returns the new value.
template <InterlockedInteger T>
T InterlockedDecrement(std::atomic<T>& word) {
  return detail::Add(word, static_cast<T>(~T{0}));
}
template <InterlockedInteger T>
T InterlockedDecrement(T* word) {
  return detail::Add(std::atomic_ref<T>(*word), static_cast<T>(~T{0}));
}

// Stores value; returns the value found.
template <InterlockedWord T>
T InterlockedExchange(std::atomic<T>& word, std::type_identity_t<T> value) {
  return word.exchange(value);
}
template <InterlockedWord T>
T InterlockedExchange(T* word, std::type_identity_t<T> value) {
  return std::atomic_ref<T>(*word).exchange(value);
}

// Stores exchange only if word holds comparand; returns the value found, so
// the store happened exactly when the result equals comparand.
template <InterlockedWord T>
T InterlockedCompareExchange(std::atomic<T>& word, std::type_identity_t<T> exchange,
                             std::type_identity_t<T> comparand) {
  return detail::CompareExchange(word, exchange, comparand);
}
template <InterlockedWord T>
T InterlockedCompareExchange(T* word, std::type_identity_t<T> exchange, std::type_identity_t<T> comparand) {
  return detail::CompareExchange(std::atomic_ref<T>(*word), exchange, comparand);
}

}  // namespace kestrel::kern
