// Shared memory: named memory shared between processes (zero-filled when it is
// made), and shared mappings of open files. The view stays mapped until the
// object is closed or destroyed.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/win32_errors.h"
#include "objects/object_security.h"

namespace kestrel::obj {

namespace detail {
struct SharedObject;
}

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Makes size bytes of named memory, or maps the existing memory of that name
  // (then *created is false and the existing size is used). An empty name makes
  // unnamed memory, shared only with forked children. kInvalidParameter for
  // size 0; kInvalidHandle when the name belongs to a mutex or an event.
  static err::Status Create(std::string_view name, std::uint64_t size, Security security, SharedMemory* out,
                            bool* created = nullptr);

  // Maps named memory that some process holds, read/write; kFileNotFound when none does.
  static err::Status Open(std::string_view name, SharedMemory* out);

  // Maps an open file, shared: size 0 maps the whole file. A writable mapping
  // larger than the file grows the file; a read-only one may not exceed it.
  static err::Status MapFile(int fd, std::uint64_t size, bool writable, SharedMemory* out);

  bool valid() const { return data_ != nullptr; }
  void* data() const { return data_; }
  std::uint64_t size() const { return size_; }

  // Writes the changed pages of a file mapping to the file's storage.
  err::Status Flush() const;

  void Close();

 private:
  err::Status MapData(int fd, std::uint64_t offset, std::uint64_t size, bool writable);

  detail::SharedObject* object_ = nullptr;  // named or unnamed memory; none for a file
  void* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace kestrel::obj
