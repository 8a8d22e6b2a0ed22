#include "files/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

#include "base/errno_status.h"
#include "config/log_control_block.h"
#include "files/log_path.h"
#include "objects/object_store.h"
#include "objects/shared_memory.h"
#include "ring/event_file.h"
#include "security/security_attributes.h"

namespace kestrel::eventlog {
namespace {

constexpr int kOpenFlags = O_RDWR | O_SYNC | O_NOFOLLOW | O_CLOEXEC;

// A folder in the file's place is refused as the system refuses opening one for writing.
err::Status LastError() { return err::FromErrno(errno); }

std::span<std::byte> Bytes(const obj::SharedMemory& view) {
  return {static_cast<std::byte*>(view.data()), static_cast<std::size_t>(view.size())};
}

// Every account's processes map and append to the file. The mode is set on
// the open file, never by name, so a link put in its place changes nothing;
// it fails for a file of another owner, which then keeps the mode it was made with.
void GrantAllAccess(int fd) {
  SecurityAttributes* all_access = GetAllAccess();
  if (!all_access) return;
  fchmod(fd, security::ModeFor(all_access->file_access, false));
  FreeAllAccess(all_access);
}

bool HeaderSound(int fd, std::uint32_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(size)) return false;
  obj::SharedMemory view;
  return obj::SharedMemory::MapFile(fd, size, false, &view) == err::kSuccess && EventFileHeaderValid(Bytes(view));
}

err::Status Initialise(int fd, std::uint32_t size) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return LastError();
  obj::SharedMemory view;
  if (const err::Status status = obj::SharedMemory::MapFile(fd, size, true, &view); status != err::kSuccess) {
    return status;
  }
  if (const err::Status status = InitEventFile(Bytes(view)); status != err::kSuccess) return status;
  return view.Flush();
}

}  // namespace

err::Status OpenLogFile(const char* file_name, std::uint32_t size, base::UniqueFd* out) {
  if (!out || (size != 0 && !IsValidFileSize(size))) return err::kInvalidParameter;
  char path[kLogPathBuffer];
  if (const err::Status status = BuildLogFilePath(file_name, path, sizeof path); status != err::kSuccess) {
    return status;
  }
  const bool first_user = size != 0;
  base::UniqueFd fd(open(path, kOpenFlags));
  if (!fd.valid() && (errno != ENOENT || !first_user)) return LastError();
  bool needs_init = !fd.valid();
  if (needs_init) {
    fd.Reset(open(path, kOpenFlags | O_CREAT, 0666));
    if (!fd.valid()) return LastError();
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return err::kAccessDenied;
  if (first_user) {
    GrantAllAccess(fd.get());
    needs_init = needs_init || !HeaderSound(fd.get(), size);
    if (needs_init) {
      if (const err::Status status = Initialise(fd.get(), size); status != err::kSuccess) return status;
    }
  }
  *out = std::move(fd);
  return err::kSuccess;
}

}  // namespace kestrel::eventlog
