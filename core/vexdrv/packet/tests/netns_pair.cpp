/*
 * Runs command-line tools through fork and exec, and uses `ip` to build and delete a pair of
 * joined namespaces. Callers ask Unavailable first, then construct the pair and check ok(), since
 * the constructor reports failure only there. Enter then moves one thread at a time.
 */
#include "vexdrv/packet/tests/netns_pair.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kestrel::vexdrv::packet::test {
namespace {

// The first executable match in folder order wins; PATH is not consulted, and an empty string
// means not found.
std::string ProgramPath(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Sets pairs of one process apart; the process id in the name does it between processes.
std::atomic<int> pairs_made{0};

}  // namespace

bool RunTool(const std::vector<std::string>& words, std::string* output) {
  const std::string program = ProgramPath(words.at(0));
  if (program.empty()) return false;
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copy dup2 puts on
  // standard output does not inherit the flag and stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(output ? pipe_fds[1] : null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent; 127 reads as
    // failure below.
    _exit(127);
  }
  // While the parent held a write end, the read loop would never see end of file.
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  // Read to the end before waiting, even without `output`: a child blocked on a full pipe would
  // never exit.
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && output) output->append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string NetnsPair::Unavailable() {
  if (geteuid() != 0) return "needs root for network namespaces and iptables";
  if (ProgramPath("ip").empty() || !RunTool({"ip", "netns", "list"})) return "`ip netns` is missing";
  if (ProgramPath("iptables").empty()) return "iptables is missing";
  return {};
}

NetnsPair::NetnsPair() {
  const std::string stem = "kq-" + std::to_string(getpid()) + "-" + std::to_string(pairs_made++);
  a_ = stem + "-a";
  b_ = stem + "-b";
  // The first failure stops the chain. The namespaces come first because the link command puts one
  // end straight into each. After a partial failure the destructor still deletes both names.
  ok_ = RunTool({"ip", "netns", "add", a_}) && RunTool({"ip", "netns", "add", b_}) &&
        RunTool({"ip", "-n", a_, "link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b", "netns", b_}) &&
        RunTool({"ip", "-n", a_, "addr", "add", std::string(kAddressA) + "/24", "dev", "veth-a"}) &&
        RunTool({"ip", "-n", b_, "addr", "add", std::string(kAddressB) + "/24", "dev", "veth-b"}) &&
        RunTool({"ip", "-n", a_, "link", "set", "veth-a", "up"}) && RunTool({"ip", "-n", b_, "link", "set", "veth-b", "up"}) &&
        RunTool({"ip", "-n", a_, "link", "set", "lo", "up"}) && RunTool({"ip", "-n", b_, "link", "set", "lo", "up"});
}

NetnsPair::~NetnsPair() {
  RunTool({"ip", "netns", "del", a_});
  RunTool({"ip", "netns", "del", b_});
}

// setns moves the calling thread alone, and sockets opened earlier stay in their old namespace.
// The descriptor can be closed at once, as the thread itself now keeps the namespace.
bool NetnsPair::Enter(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

}  // namespace kestrel::vexdrv::packet::test
