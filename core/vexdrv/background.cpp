/*
 * Forks the daemon into the background and keeps the parent waiting on a pipe until the child
 * writes its ready byte or its end closes.
 */
#include "vexdrv/background.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel::vexdrv {

bool Background::Detach(const std::filesystem::path& log_file) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  base::UniqueFd read_end(fds[0]), write_end(fds[1]);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) {
    // With its own write end open, the parent would never see the end of the pipe if the child
    // died.
    write_end.Reset();
    char word = 0;
    ssize_t n;
    do {
      n = read(read_end.get(), &word, 1);
    } while (n < 0 && errno == EINTR);
    // _exit skips exit handlers and stdio flushing, which belong to the child now.
    _exit(n == 1 && word == 'R' ? 0 : 1);
  }
  setsid();
  base::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null.valid()) {
    dup2(null.get(), STDIN_FILENO);
    dup2(null.get(), STDOUT_FILENO);
  }
  base::UniqueFd log(open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640));
  dup2(log.valid() ? log.get() : null.get(), STDERR_FILENO);
  ready_ = std::move(write_end);
  return true;
}

void Background::ReportReady() {
  if (!ready_.valid()) return;
  const char word = 'R';
  [[maybe_unused]] ssize_t n = write(ready_.get(), &word, 1);
  ready_.Reset();
}

}  // namespace kestrel::vexdrv
