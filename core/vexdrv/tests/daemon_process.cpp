/*
 * Runs built programs as child processes through one helper that forks and executes. Starting a
 * daemon spawns it and then polls its socket until a version request succeeds, the child exits or
 * 20 seconds pass. A positive stored pid means a child not yet reaped: waiting for it clears the
 * pid, and the destructor kills and reaps one still held. A one-shot run reads the child's output
 * through a pipe to its end and only then collects the exit status.
 */
#include "vexdrv/tests/daemon_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "device/device_connection.h"
#include "device/device_name.h"
#include "driverchannel/control_codes.h"
#include "testsupport/temp_root.h"

namespace kestrel::vexdrv::test {
namespace {

// Starts BinDir()/name with the arguments; stdout goes to out_fd and stderr
// to err_fd when given.
pid_t Spawn(const std::string& name, const std::vector<std::string>& args, int out_fd, int err_fd = -1) {
  const std::string program = (kestrel::test::BinDir() / name).string();
  // Built before the fork, so the child has little to do before execv. The pointers refer to
  // program and args, which outlive their use.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    // Leaves without running the parent's exit handlers or flushing its buffers a second time; a
    // failed exec thus shows up as exit status 127.
    _exit(127);
  }
  return pid;
}

bool Answers(const std::filesystem::path& socket) {
  device::DeviceConnection conn;
  char version[64];
  bool success = false;
  std::uint32_t returned = 0;
  return conn.Open(socket) &&
         conn.Request(driver::kCodeCoreVersion, nullptr, 0, version, sizeof(version), &success, &returned) ==
             device::Exchange::kAnswered &&
         success;
}

}  // namespace

int WaitForExit(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A child ended by a signal also gives -1, since it has no exit status.
  if (r != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitForExit(pid_);
  }
}

bool DaemonProcess::Start(const std::filesystem::path& root, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--root", root.string(), "--foreground"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The core alone unless the test names a module folder: the root holds no modules.
  if (std::find(extra.begin(), extra.end(), "--modules") == extra.end()) args.insert(args.end(), {"--modules", root.string()});
  int err_fd = -1;
  if (!stderr_file_.empty()) {
    err_fd = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0) return false;
  }
  pid_ = Spawn("vexdrv", args, -1, err_fd);
  // The child has its own copy by now.
  if (err_fd >= 0) close(err_fd);
  if (pid_ < 0) return false;
  // The daemon has no readiness signal in the foreground; poll its device.
  const std::filesystem::path socket = root / "run" / "vexdrv.sock";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The waitpid above has already reaped the child. Keeping the pid could make the destructor
      // signal an unrelated process that reused the number.
      pid_ = -1;
      return false;
    }
    if (Answers(socket)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The pid is kept after a timeout, so the destructor still ends the daemon.
  return false;
}

int DaemonProcess::Stop(int signal_number) {
  // Also keeps kill from getting -1, which would signal every process the test may reach.
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  return WaitExit();
}

int DaemonProcess::WaitExit() {
  const int code = WaitForExit(pid_);
  pid_ = -1;
  return code;
}

std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose a port, and getsockname reads the choice back.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

ProgramRun RunProgram(const std::string& name, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = Spawn(name, args, fds[1]);
  // With the parent's write end still open, the read loop would never see the end of the output.
  close(fds[1]);
  ProgramRun run;
  char buffer[4096];
  ssize_t n;
  // Reads before waiting: a child that fills the pipe would otherwise block and never exit.
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  run.exit_code = pid > 0 ? WaitForExit(pid) : -1;
  return run;
}

}  // namespace kestrel::vexdrv::test
