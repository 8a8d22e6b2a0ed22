// A forked child for tests that need a second process: it runs a function and
// exits with the function's result. Parent and child talk one byte at a time
// through a pair of pipes. The child must not use gtest assertions; it reports
// through its exit code.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace kestrel::test {

class ChildProcess {
 public:
  // In the child, body's ChildProcess talks to the parent.
  using Body = std::function<int(ChildProcess& child)>;

  explicit ChildProcess(const Body& body) {
    int to_child[2];
    int to_parent[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    if (pipe2(to_parent, O_CLOEXEC) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(to_parent[0]);
      in_ = to_child[0];
      out_ = to_parent[1];
      _exit(body(*this));
    }
    close(to_child[0]);
    close(to_parent[1]);
    in_ = to_parent[0];
    out_ = to_child[1];
  }

  ~ChildProcess() {
    Kill();
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes one byte to the other side.
  void Tell(char c) const {
    while (write(out_, &c, 1) < 0 && errno == EINTR) {
    }
  }

  // Reads one byte from the other side; 0 when it has gone.
  char Hear() const {
    char c = 0;
    ssize_t n;
    while ((n = read(in_, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? c : 0;
  }

  // Waits for the child's end: its exit code, or -signal when a signal ended it.
  int Join() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // Ends the child at once, as a crash would, and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Join();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace kestrel::test
