/*
 * Gives processes a view of shared memory, backed either by a section object from the store or by
 * a file the caller has open. Create and Open work on a local SharedMemory in two steps: the store
 * supplies the object, then MapData maps the data area that the object's header describes. The
 * local is moved into *out only after both steps, so a failure leaves *out untouched and the
 * local's destructor undoes what was done. MapFile takes the same path without a store object.
 */
#include "objects/shared_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errno_status.h"
#include "objects/object_store.h"

namespace kestrel::obj {

SharedMemory::~SharedMemory() { Close(); }

// Empties other, so that its destructor does not unmap the view that now belongs here.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    object_ = std::exchange(other.object_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SharedMemory::Close() {
  // An empty or moved-from view has null data_, so closing it again unmaps nothing.
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  detail::CloseObject(std::exchange(object_, nullptr));
}

// The offset must be a multiple of the page size, or mmap refuses it. On failure data_ and size_
// keep their values, so Close never unmaps a range that was not mapped.
err::Status SharedMemory::MapData(int fd, std::uint64_t offset, std::uint64_t size, bool writable) {
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap(nullptr, size, protection, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return err::FromErrno(errno);
  data_ = p;
  size_ = size;
  return err::kSuccess;
}

err::Status SharedMemory::Create(std::string_view name, std::uint64_t size, Security security, SharedMemory* out,
                                 bool* created) {
  if (size == 0) return err::kInvalidParameter;
  detail::CreateRequest request;
  request.kind = detail::Kind::kSection;
  request.name = name;
  request.security = security;
  request.data_size = size;
  SharedMemory memory;
  bool existed = false;
  if (err::Status status = detail::CreateObject(request, &memory.object_, &existed); status != err::kSuccess) {
    return status;
  }
  const detail::ObjectHeader& header = *memory.object_->header;
  // The size comes from the header, not from the request: asking for 4096 bytes of an existing
  // 65536-byte object maps all 65536.
  if (err::Status status = memory.MapData(memory.object_->fd.get(), header.data_offset, header.data_size, true);
      status != err::kSuccess) {
    return status;
  }
  if (created) *created = !existed;
  *out = std::move(memory);
  return err::kSuccess;
}

err::Status SharedMemory::Open(std::string_view name, SharedMemory* out) {
  SharedMemory memory;
  if (err::Status status = detail::OpenObject(detail::Kind::kSection, name, &memory.object_);
      status != err::kSuccess) {
    return status;
  }
  const detail::ObjectHeader& header = *memory.object_->header;
  if (err::Status status = memory.MapData(memory.object_->fd.get(), header.data_offset, header.data_size, true);
      status != err::kSuccess) {
    return status;
  }
  *out = std::move(memory);
  return err::kSuccess;
}

err::Status SharedMemory::MapFile(int fd, std::uint64_t size, bool writable, SharedMemory* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return err::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return err::kInvalidHandle;
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) size = file_size;
  if (size == 0) return err::kInvalidParameter;
  if (size > file_size) {
    if (!writable) return err::kInvalidParameter;
    // Touching mapped pages wholly past the end of a file raises SIGBUS, so the file grows first.
    // A 100-byte file mapped at 8192 becomes 8192 bytes long, the new part reading as zeros, and
    // stays so even if the mapping then fails.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return err::FromErrno(errno);
  }
  SharedMemory memory;
  if (err::Status status = memory.MapData(fd, 0, size, writable); status != err::kSuccess) return status;
  *out = std::move(memory);
  return err::kSuccess;
}

err::Status SharedMemory::Flush() const {
  if (!data_) return err::kInvalidHandle;
  return msync(data_, size_, MS_SYNC) == 0 ? err::kSuccess : err::FromErrno(errno);
}

}  // namespace kestrel::obj
