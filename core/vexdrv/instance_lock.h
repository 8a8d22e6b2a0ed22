// One vexdrv per root: an exclusive lock on run/vexdrv.pid, which also holds
// the process id of its owner while it runs.
#pragma once
#include <filesystem>

#include "base/unique_fd.h"
#include "base/win32_errors.h"

namespace kestrel::vexdrv {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock and writes this process's id into the file.
  // kAlreadyExists while another process holds it; kAccessDenied when the
  // file is a link or belongs to another account (the run folder is open to
  // everyone, so a planted file is refused rather than written through).
  err::Status Acquire(const std::filesystem::path& file);

  // Empties the file and lets the lock go. The file stays: removing it would
  // let two processes lock two different files of the same name.
  void Release();

 private:
  base::UniqueFd fd_;
};

}  // namespace kestrel::vexdrv
