// Where named objects live and how long: one file per name in run/objects/
// (mode 01777, like /tmp), shared by all kinds, as kernel object names are.
//
// Lifetime: every process that holds a handle keeps a shared flock on its open
// file of the object, so a process that dies drops its hold with it. Creating,
// opening and closing run under an exclusive flock on the folder itself; under
// it, an exclusive try on the object's file tells whether anyone holds it.
// Nobody holding it means a fresh object (Create reinitialises the file, Open
// fails with kFileNotFound); the last handle out removes the file.
//
// Within a process, all handles of one object share one SharedObject (one
// mapping), since a robust mutex must not be mapped at two addresses or
// unmapped while a thread of the process owns it: an object whose mutex is still
// owned here stays mapped after its last handle closes, for the process's life.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "objects/object_layout.h"
#include "objects/object_security.h"

namespace kestrel::obj::detail {

struct SharedObject {
  base::UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  std::filesystem::path dir;  // empty for an unnamed object
  std::string name;
  ObjectHeader* header = nullptr;  // first page of the file, mapped shared
  std::size_t header_bytes = 0;
  int handles = 0;                 // guarded by the process's table lock
  std::atomic<int> owned{0};       // mutex takes by threads of this process not yet released

  SharedObject() = default;
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
};

struct CreateRequest {
  Kind kind = Kind::kMutex;
  std::string_view name;  // empty: unnamed
  Security security = Security::kDefault;
  std::uint64_t data_size = 0;  // shared memory only
  // Fills the kind's fields of a new header (magic, kind and sizes are set by the store).
  std::function<err::Status(ObjectHeader&)> init;
};

// A name is 1 to 255 bytes without "/" or NUL, and not "." or "..".
bool IsValidName(std::string_view name);

// Creates the object or, when someone holds one of that name, opens it
// (*existed = true; the request's kind must match, else kInvalidHandle).
err::Status CreateObject(const CreateRequest& request, SharedObject** out, bool* existed);

// Opens an object that someone holds: kFileNotFound otherwise, kInvalidHandle
// when it is of another kind.
err::Status OpenObject(Kind kind, std::string_view name, SharedObject** out);

// Drops one handle; the last one of the machine removes the object.
void CloseObject(SharedObject* object);

}  // namespace kestrel::obj::detail
