// The file of a named object, run/objects/<name> (unnamed objects use an
// anonymous memory file of the same layout). Host byte order; every process
// that opens the object maps the first page and works on it in place.
//
//   offset  width  field
//   0       4      magic "KOBJ" (0x4A424F4B); written last, once the rest is set
//   4       4      kind: 1 mutex, 2 event, 3 shared memory
//   8       8      data offset: where the bytes of shared memory start (one page)
//   16      8      data size: bytes of shared memory
//   24      4      release sequence (mutex): futex word, bumped on every release
//   28      4      multi-waiters (mutex): threads waiting on it among other objects
//   32      4      abandoned pending (mutex): set when a taken abandoned mutex was
//                  given back unused, so the next owner still hears of it
//   36      4      signaled (event): futex word, 0 or 1
//   40      4      manual reset (event)
//   44      4      reserved
//   48      ...    robust, recursive, process-shared pthread mutex (mutex)
//
// The file is initialised only while nobody holds it (see object_store.h), so a
// reader that holds it always sees a complete header.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace kestrel::obj::detail {

inline constexpr std::uint32_t kObjectMagic = 0x4A424F4B;

enum class Kind : std::uint32_t { kMutex = 1, kEvent = 2, kSection = 3 };

struct ObjectHeader {
  std::uint32_t magic;
  Kind kind;
  std::uint64_t data_offset;
  std::uint64_t data_size;
  std::uint32_t release_seq;
  std::uint32_t multi_waiters;
  std::uint32_t abandoned_pending;
  std::uint32_t signaled;
  std::uint32_t manual_reset;
  std::uint32_t reserved;
  pthread_mutex_t lock;
};

static_assert(offsetof(ObjectHeader, release_seq) == 24);
static_assert(offsetof(ObjectHeader, signaled) == 36);
static_assert(offsetof(ObjectHeader, lock) == 48);

}  // namespace kestrel::obj::detail
