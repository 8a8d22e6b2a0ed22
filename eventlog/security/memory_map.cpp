/*
 * Creates, flushes and closes memory mappings that are shared by name. CreateMemoryMap picks a
 * path by descriptor: page-file memory is itself the named object, while a file mapping takes its
 * bytes from the file and uses a separate one-byte object only to carry the name. Either helper
 * fills a MemoryMap that passes to the caller once everything has succeeded, and CloseMemoryMap
 * wants that mapping together with its own view.
 */
#include "security/memory_map.h"

#include <sys/mman.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string_view>

#include "base/errno_status.h"
#include "objects/object_store.h"
#include "objects/shared_memory.h"
#include "security/security_attributes.h"

namespace kestrel::eventlog {

struct MemoryMap {
  obj::SharedMemory name;  // holds the name of a file mapping
  // The bytes the caller works on; their address is handed out as the view and compared again on
  // close.
  obj::SharedMemory view;
};

namespace {

// What a name-holding object needs: nothing lives in it.
constexpr std::uint64_t kNameHolderSize = 1;

err::Status MapPageFile(std::string_view name, std::uint32_t size, bool read_only, obj::Security security,
                        MemoryMap& map, bool* created) {
  if (const err::Status status = obj::SharedMemory::Create(name, size, security, &map.view, created);
      status != err::kSuccess) {
    return status;
  }
  // Create takes no read-only flag, so write access is withdrawn afterwards. This changes only the
  // pages of this view; other views of the same memory keep their protection.
  if (read_only && mprotect(map.view.data(), map.view.size(), PROT_READ) != 0) {
    return err::FromErrno(errno);
  }
  return err::kSuccess;
}

err::Status MapFile(int fd, std::string_view name, std::uint32_t size, bool read_only, obj::Security security,
                    MemoryMap& map, bool* created) {
  *created = true;
  // Without a name there is no earlier mapper to find, so created stays true.
  if (!name.empty()) {
    if (const err::Status status = obj::SharedMemory::Create(name, kNameHolderSize, security, &map.name, created);
        status != err::kSuccess) {
      return status;
    }
  }
  return obj::SharedMemory::MapFile(fd, size, !read_only, &map.view);
}

}  // namespace

std::uint64_t MemoryMapSize(const MemoryMap* mapping) { return mapping ? mapping->view.size() : 0; }

err::Status FlushMemoryMap(const MemoryMap* mapping) {
  return mapping ? mapping->view.Flush() : err::kInvalidHandle;
}

extern "C" {

err::Status CreateMemoryMap(int fd, const char* name, std::uint32_t size, int read_only, MemoryMap** mapping,
                            void** view, int* created) {
  if (!mapping || !view || !created) return err::kInvalidParameter;
  SecurityAttributes* all_access = GetAllAccess();
  const obj::Security security = ObjectSecurityOf(all_access);
  FreeAllAccess(all_access);

  // Owns the half-built map, so each early return below destroys it, and the outputs are written
  // only after the last step that can fail.
  std::unique_ptr<MemoryMap> map(new (std::nothrow) MemoryMap);
  if (!map) return err::kNotEnoughMemory;
  const std::string_view map_name = name ? name : "";
  bool made = false;
  const err::Status status = fd == kNoFile ? MapPageFile(map_name, size, read_only != 0, security, *map, &made)
                                           : MapFile(fd, map_name, size, read_only != 0, security, *map, &made);
  if (status != err::kSuccess) return status;
  *view = map->view.data();
  *created = made ? 1 : 0;
  *mapping = map.release();
  return err::kSuccess;
}

err::Status CloseMemoryMap(MemoryMap* mapping, void* view) {
  // A pair mixed from two mappings is refused before anything is deleted, so both stay mapped.
  if (!mapping || !view || view != mapping->view.data()) return err::kInvalidHandle;
  delete mapping;
  return err::kSuccess;
}

}  // extern "C"

}  // namespace kestrel::eventlog
