#include "report/event_arguments.h"

#include <cstring>
#include <vector>

namespace kestrel::eventlog {
namespace {

// Where an Encoder stores: a growing vector, or the fixed array of a record's
// data, which the limit keeps the encoding within.
class GrowingBytes {
 public:
  explicit GrowingBytes(std::vector<std::byte>* out) : out_(out) {}
  std::size_t size() const { return out_->size(); }
  void Put(const std::byte* p, std::size_t n) { out_->insert(out_->end(), p, p + n); }

 private:
  std::vector<std::byte>* out_;
};

class FixedBytes {
 public:
  explicit FixedBytes(EncodedArguments* out) : out_(out) {}
  std::size_t size() const { return out_->size; }
  void Put(const std::byte* p, std::size_t n) {
    std::memcpy(out_->bytes.data() + out_->size, p, n);
    out_->size += n;
  }

 private:
  EncodedArguments* out_;
};

// Appends bytes while their size, with what is added, stays below a limit.
template <class Bytes>
class Encoder {
 public:
  Encoder(Bytes out, std::size_t limit) : out_(out), limit_(limit) {}

  // Room for n more payload bytes after what is stored now.
  bool Fits(std::size_t n) const { return out_.size() + n < limit_; }

  void Put(const void* bytes, std::size_t n) { out_.Put(static_cast<const std::byte*>(bytes), n); }
  void PutWord(std::uint32_t word) { Put(&word, sizeof(word)); }
  void PutType(std::uint8_t type) { Put(&type, 1); }

  std::size_t size() const { return out_.size(); }

 private:
  Bytes out_;
  std::size_t limit_;
};

// An element array (types 22, 23, 24, 27): count word, then count elements.
template <class Bytes>
std::int32_t PutArray(Encoder<Bytes>& e, const void* elements, std::uint32_t count, std::size_t element_size,
                      std::uint32_t count_limit) {
  if (!elements) count = 0;
  if (count >= count_limit) return kEventTooLong;
  const std::size_t bytes = static_cast<std::size_t>(count) * element_size;
  if (!e.Fits(bytes + 4)) return kEventTooLong;
  e.PutWord(count);
  if (bytes) e.Put(elements, bytes);
  return 0;
}

// The payload of a value whose type byte is stored already.
template <class Bytes>
std::int32_t PutPayload(Encoder<Bytes>& e, unsigned type, std::va_list& args) {
  switch (type) {
    case 1: case 4: case 5: case 6: case 7: case 8: case 14: case 16: case 19: case 20: case 25: case 26: {
      const std::uint32_t word = va_arg(args, unsigned int);
      if (!e.Fits(4)) return kEventTooLong;
      e.PutWord(word);
      return 0;
    }
    case 2: {
      const void* address = va_arg(args, const void*);
      if (!e.Fits(6)) return kEventTooLong;
      if (address) {
        e.Put(address, 6);
      } else {
        const std::uint8_t zeros[6] = {};
        e.Put(zeros, sizeof(zeros));
      }
      return 0;
    }
    case 3: {
      const char* text = va_arg(args, const char*);
      const std::size_t length = text ? std::strlen(text) : 0;
      if (!e.Fits(length + 1)) return kEventTooLong;
      e.Put(text ? text : "", length + 1);
      return 0;
    }
    case 10: case 15: {
      const std::uint32_t first = va_arg(args, unsigned int);
      const std::uint32_t second = va_arg(args, unsigned int);
      if (!e.Fits(8)) return kEventTooLong;
      e.PutWord(first);
      e.PutWord(second);
      return 0;
    }
    case 11: case 12: case 13: {
      const std::uint16_t half = static_cast<std::uint16_t>(va_arg(args, unsigned int));
      if (!e.Fits(2)) return kEventTooLong;
      e.Put(&half, sizeof(half));
      return 0;
    }
    case 22: {
      const void* bytes = va_arg(args, const void*);
      const std::uint32_t count = va_arg(args, unsigned int);
      return PutArray(e, bytes, count, 1, 1u << 16);
    }
    case 23: case 24: {
      const void* words = va_arg(args, const void*);
      const std::uint32_t count = va_arg(args, unsigned int);
      return PutArray(e, words, count, 4, 1u << 30);
    }
    case 27: {
      const void* halves = va_arg(args, const void*);
      const std::uint32_t count = va_arg(args, unsigned int);
      return PutArray(e, halves, count, 2, 1u << 31);
    }
    case 28: case 29: {
      const std::uint64_t value = va_arg(args, std::uint64_t);
      if (!e.Fits(8)) return kEventTooLong;
      e.Put(&value, sizeof(value));
      return 0;
    }
    default:
      return kEventBadType;
  }
}

// One value appended to data, which may grow to `size` bytes: true
// when it was written (*end: it was type 0). A value other than type 0 keeps
// one byte free behind it for the final type 0.
bool PutOneValue(std::vector<std::byte>& data, std::uint32_t size, std::va_list& args, bool* end) {
  const std::uint8_t type = static_cast<std::uint8_t>(va_arg(args, unsigned int));
  *end = type == 0;
  if (data.size() + 1 > size) return false;
  Encoder e(GrowingBytes(&data), size);
  e.PutType(type);
  return type == 0 || PutPayload(e, type, args) == 0;
}

}  // namespace

std::int32_t EncodeEventArguments(std::va_list args, EncodedArguments* out) {
  // A parameter of va_list type may be a decayed array; a copy can be passed on.
  std::va_list values;
  va_copy(values, args);
  out->size = 0;
  Encoder e(FixedBytes(out), kEventDataLimit);
  std::int32_t status = kEventTooLong;
  // Each round stores a type byte; the data must keep below the limit with it.
  while (e.size() + 1 < kEventDataLimit) {
    const std::uint8_t type = static_cast<std::uint8_t>(va_arg(values, unsigned int));
    e.PutType(type);
    if (type == 0) {
      status = 0;
      break;
    }
    status = PutPayload(e, type, values);
    if (status != 0) break;
    status = kEventTooLong;
  }
  va_end(values);
  return status;
}

std::uint32_t PutEventValue(void* buffer, std::uint32_t size, std::va_list args) {
  std::va_list values;
  va_copy(values, args);
  // A value never exceeds the data limit; reserving also keeps gcc 12 from
  // a false overflow warning on the first insert.
  std::vector<std::byte> data;
  data.reserve(kEventDataLimit);
  bool end = false;
  const bool written = PutOneValue(data, size, values, &end);
  va_end(values);
  if (!written) return 0;
  std::memcpy(buffer, data.data(), data.size());
  return static_cast<std::uint32_t>(data.size());
}

std::uint32_t PutEventValues(void* buffer, std::uint32_t size, std::va_list args) {
  std::va_list values;
  va_copy(values, args);
  std::vector<std::byte> data;
  bool end = false;
  bool written = true;
  while (written && !end) written = PutOneValue(data, size, values, &end);
  va_end(values);
  if (!written) {
    if (size > 0) *static_cast<std::uint8_t*>(buffer) = 0;
    return 0;
  }
  std::memcpy(buffer, data.data(), data.size());
  return static_cast<std::uint32_t>(data.size());
}

}  // namespace kestrel::eventlog
