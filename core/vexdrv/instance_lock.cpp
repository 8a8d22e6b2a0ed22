/*
 * Holds a file lock for as long as fd_ stays open, with the process id as the file's content.
 */
#include "vexdrv/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrel::vexdrv {

err::Status InstanceLock::Acquire(const std::filesystem::path& file) {
  // A lock this object already holds would conflict with the new descriptor's flock, even within
  // one process.
  Release();
  base::UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return errno == ELOOP ? err::kAccessDenied : err::kPathNotFound;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return err::kAccessDenied;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? err::kAlreadyExists : err::kGenFailure;

  const std::string pid = std::to_string(getpid()) + "\n";
  // Written only once the lock is held, so a losing process never wipes the owner's id.
  if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return err::kWriteFault;
  fd_ = std::move(fd);
  return err::kSuccess;
}

void InstanceLock::Release() {
  if (!fd_.valid()) return;
  // Emptied while still locked; after the close this could erase the next owner's id.
  [[maybe_unused]] int rc = ftruncate(fd_.get(), 0);
  fd_.Reset();
}

}  // namespace kestrel::vexdrv
