/*
 * Reads whole files into a string and replaces files through a renamed temporary one,
 * WriteWholeFile being ReplaceFile with a step that writes out its bytes.
 */
#include "registry/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/errno_status.h"

namespace kestrel::reg {

Status ReadWholeFile(const std::string& file, std::string* contents) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err::FromErrno(errno);
  contents->clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) contents->append(buf, static_cast<std::size_t>(n));
  // Kept before close, which may change errno. A directory opens read-only without complaint and
  // fails only at read, with EISDIR.
  const int read_errno = errno;
  ::close(fd);
  return n < 0 ? (read_errno == EISDIR ? err::kAccessDenied : err::kReadFault) : err::kSuccess;
}

Status ReplaceFile(const std::string& file, mode_t mode,
                   const std::function<Status(int fd, const std::string& temp)>& fill) {
  // Being in the same folder keeps the rename within one file system; mkstemp writes the chosen
  // name back into temp.
  std::string temp = file + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return err::FromErrno(errno);
  ::fchmod(fd, mode);
  Status s = fill(fd, temp);
  // A write error may first show at close, but an earlier error from fill wins.
  if (::close(fd) != 0 && s == err::kSuccess) s = err::kWriteFault;
  if (s == err::kSuccess && ::rename(temp.c_str(), file.c_str()) != 0) s = err::FromErrno(errno);
  if (s != err::kSuccess) ::unlink(temp.c_str());
  return s;
}

Status WriteWholeFile(const std::string& file, std::string_view contents) {
  return ReplaceFile(file, 0644, [&](int fd, const std::string&) {
    while (!contents.empty()) {
      ssize_t n = ::write(fd, contents.data(), contents.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return err::kWriteFault;
      // write may take only part of the bytes.
      contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return err::kSuccess;
  });
}

}  // namespace kestrel::reg
