/*
 * Maps errno values to Win32 status codes, several to one where no closer code is used.
 */
#include "base/errno_status.h"

#include <cerrno>

namespace kestrel::err {

Status FromErrno(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:  // O_NOFOLLOW met a link planted under the name
      return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM:
    case ENOSPC:
    case EFBIG: return kNotEnoughMemory;
    case EINVAL: return kInvalidParameter;
    case ENAMETOOLONG: return kFilenameTooLong;
    // Anything unlisted, 0 included, becomes a general failure, so call this only after an error.
    default: return kGenFailure;
  }
}

}  // namespace kestrel::err
