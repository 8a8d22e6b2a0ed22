#include "objects/object_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/errno_status.h"
#include "base/root.h"

namespace kestrel::obj::detail {
namespace {

// Every object this process has mapped, unnamed ones too, by file identity.
struct Table {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, SharedObject*> objects;
};

// Never destroyed: handles held in statics may close while the process exits.
Table& ProcessTable() {
  static Table* table = new Table;
  return *table;
}

std::size_t PageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Largest shared memory: its file size (page + data) must stay an off_t.
constexpr std::uint64_t kMaxDataSize = (std::uint64_t{1} << 46);

// Opens the objects folder (making it, mode 01777, when asked) and locks it exclusively.
err::Status LockDir(const std::filesystem::path& dir, bool create, base::UniqueFd* out) {
  if (create) {
    if (!root::Ensure()) return err::kPathNotFound;
    if (mkdir(dir.c_str(), 01777) == 0) {
      chmod(dir.c_str(), 01777);  // mkdir is subject to the umask
    } else if (errno != EEXIST) {
      return err::FromErrno(errno);
    }
  }
  base::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err::FromErrno(errno);
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return err::FromErrno(errno);
  }
  *out = std::move(fd);
  return err::kSuccess;
}

err::Status MapHeader(SharedObject& object) {
  const std::size_t bytes = PageBytes();
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, object.fd.get(), 0);
  if (p == MAP_FAILED) return err::FromErrno(errno);
  object.header = static_cast<ObjectHeader*>(p);
  object.header_bytes = bytes;
  return err::kSuccess;
}

// Sizes a file that nobody holds afresh (zero-filled) and writes a new header.
err::Status InitFresh(SharedObject& object, const CreateRequest& request) {
  const std::size_t page = PageBytes();
  const int fd = object.fd.get();
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(page + request.data_size)) != 0) {
    return err::FromErrno(errno);
  }
  if (err::Status status = MapHeader(object); status != err::kSuccess) return status;
  ObjectHeader& header = *object.header;
  header.kind = request.kind;
  header.data_offset = page;
  header.data_size = request.data_size;
  if (request.init) {
    if (err::Status status = request.init(header); status != err::kSuccess) return status;
  }
  std::atomic_ref(header.magic).store(kObjectMagic, std::memory_order_release);
  return err::kSuccess;
}

// Maps the header of an object that someone holds and checks that it is sound.
err::Status CheckExisting(SharedObject& object, Kind kind, const struct stat& st) {
  const std::size_t page = PageBytes();
  if (st.st_size < static_cast<off_t>(page)) return err::kInvalidData;
  if (err::Status status = MapHeader(object); status != err::kSuccess) return status;
  ObjectHeader& header = *object.header;
  if (std::atomic_ref(header.magic).load(std::memory_order_acquire) != kObjectMagic ||
      header.data_offset != page || header.data_size > kMaxDataSize ||
      static_cast<std::uint64_t>(st.st_size) < page + header.data_size) {
    return err::kInvalidData;
  }
  return header.kind == kind ? err::kSuccess : err::kInvalidHandle;
}

// Adds a handle to an object that someone holds: this process's entry when it
// has one, else a new entry that keeps fd and its shared hold.
err::Status JoinExisting(Kind kind, const std::filesystem::path& dir, const std::string& name, base::UniqueFd fd,
                         const struct stat& st, SharedObject** out) {
  if (flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return err::FromErrno(errno);
  Table& table = ProcessTable();
  std::lock_guard lock(table.lock);
  if (auto it = table.objects.find({st.st_dev, st.st_ino}); it != table.objects.end()) {
    if (it->second->header->kind != kind) return err::kInvalidHandle;
    ++it->second->handles;
    *out = it->second;
    return err::kSuccess;
  }
  auto object = std::make_unique<SharedObject>();
  object->fd = std::move(fd);
  object->dev = st.st_dev;
  object->ino = st.st_ino;
  object->dir = dir;
  object->name = name;
  if (err::Status status = CheckExisting(*object, kind, st); status != err::kSuccess) return status;
  object->handles = 1;
  table.objects[{object->dev, object->ino}] = object.get();
  *out = object.release();
  return err::kSuccess;
}

err::Status CreateUnnamed(const CreateRequest& request, SharedObject** out) {
  auto object = std::make_unique<SharedObject>();
  object->fd.Reset(memfd_create("kestrel-object", MFD_CLOEXEC));
  if (!object->fd.valid()) return err::FromErrno(errno);
  struct stat st;
  if (fstat(object->fd.get(), &st) != 0) return err::FromErrno(errno);
  object->dev = st.st_dev;
  object->ino = st.st_ino;
  if (err::Status status = InitFresh(*object, request); status != err::kSuccess) return status;
  object->handles = 1;
  Table& table = ProcessTable();
  std::lock_guard lock(table.lock);
  table.objects[{object->dev, object->ino}] = object.get();
  *out = object.release();
  return err::kSuccess;
}

}  // namespace

SharedObject::~SharedObject() {
  if (header) munmap(header, header_bytes);
}

bool IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

err::Status CreateObject(const CreateRequest& request, SharedObject** out, bool* existed) {
  *out = nullptr;
  if (existed) *existed = false;
  if (request.data_size > kMaxDataSize) return err::kNotEnoughMemory;
  if (request.name.empty()) return CreateUnnamed(request, out);
  if (!IsValidName(request.name)) return err::kInvalidName;

  const std::filesystem::path dir = root::RunDir() / "objects";
  base::UniqueFd dir_fd;
  if (err::Status status = LockDir(dir, true, &dir_fd); status != err::kSuccess) return status;
  const std::string name(request.name);
  // O_NONBLOCK: whatever else sits under the name (a FIFO) must not stall the open.
  base::UniqueFd fd(openat(dir_fd.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) return err::FromErrno(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return err::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return err::kInvalidHandle;

  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return err::FromErrno(errno);
    err::Status status = JoinExisting(request.kind, dir, name, std::move(fd), st, out);
    if (status == err::kSuccess && existed) *existed = true;
    return status;
  }

  // Nobody holds it: a new file, or one left behind by a process that died.
  auto object = std::make_unique<SharedObject>();
  object->fd = std::move(fd);
  object->dev = st.st_dev;
  object->ino = st.st_ino;
  object->dir = dir;
  object->name = name;
  const mode_t mode = ModeFor(request.security);
  // Another account's leftover cannot be given our mode; reuse it only when it already has it.
  if (fchmod(object->fd.get(), mode) != 0 && (st.st_mode & 07777) != mode) return err::kAccessDenied;
  if (err::Status status = InitFresh(*object, request); status != err::kSuccess) {
    unlinkat(dir_fd.get(), name.c_str(), 0);
    return status;
  }
  // Still under the folder lock, so nobody sees the moment between the two locks.
  if (flock(object->fd.get(), LOCK_SH) != 0) return err::FromErrno(errno);
  object->handles = 1;
  Table& table = ProcessTable();
  std::lock_guard lock(table.lock);
  table.objects[{object->dev, object->ino}] = object.get();
  *out = object.release();
  return err::kSuccess;
}

err::Status OpenObject(Kind kind, std::string_view name, SharedObject** out) {
  *out = nullptr;
  if (!IsValidName(name)) return err::kInvalidName;
  const std::filesystem::path dir = root::RunDir() / "objects";
  base::UniqueFd dir_fd;
  if (err::Status status = LockDir(dir, false, &dir_fd); status != err::kSuccess) return status;
  const std::string file(name);
  base::UniqueFd fd(openat(dir_fd.get(), file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return err::FromErrno(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return err::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return err::kInvalidHandle;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    // Left behind by a process that died: the object no longer exists.
    unlinkat(dir_fd.get(), file.c_str(), 0);
    return err::kFileNotFound;
  }
  if (errno != EWOULDBLOCK) return err::FromErrno(errno);
  return JoinExisting(kind, dir, file, std::move(fd), st, out);
}

void CloseObject(SharedObject* object) {
  if (!object) return;
  const bool named = !object->name.empty();
  base::UniqueFd dir_fd;
  // Without the folder (its root removed) there is nothing left to unlink.
  if (named && LockDir(object->dir, false, &dir_fd) != err::kSuccess) dir_fd.Reset();
  {
    Table& table = ProcessTable();
    std::lock_guard lock(table.lock);
    if (--object->handles > 0 || object->owned.load() > 0) return;
    table.objects.erase({object->dev, object->ino});
  }
  if (dir_fd.valid() && flock(object->fd.get(), LOCK_EX | LOCK_NB) == 0) {
    struct stat st;
    if (fstatat(dir_fd.get(), object->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == object->dev &&
        st.st_ino == object->ino) {
      unlinkat(dir_fd.get(), object->name.c_str(), 0);
    }
  }
  delete object;
}

}  // namespace kestrel::obj::detail
