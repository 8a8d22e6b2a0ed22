#include "vexdrv/packet/queue_rules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kestrel::vexdrv::packet {
namespace {

// Fixed places only: the program runs as root, so no search through PATH.
const char* IptablesProgram() {
  for (const char* path : {"/usr/sbin/iptables", "/sbin/iptables", "/usr/bin/iptables", "/bin/iptables"})
    if (access(path, X_OK) == 0) return path;
  return nullptr;
}

// Runs iptables -w -t raw ARGS... with its output discarded; true on exit 0.
bool RunIptables(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program, "-w", "-t", "raw"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char path_variable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path_variable, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RemoveWith(const char* program) {
  const std::pair<const char*, const char*> jumps[] = {{"PREROUTING", kInputChain}, {"OUTPUT", kOutputChain}};
  for (const auto& [builtin, chain] : jumps) {
    // A crash between two starts may have left more than one jump.
    while (RunIptables(program, {"-D", builtin, "-j", chain})) {
    }
    RunIptables(program, {"-F", chain});
    RunIptables(program, {"-X", chain});
  }
}

// The commands (without the program) that put the chains in place.
std::vector<std::vector<std::string>> QueueRuleCommands(std::uint16_t queue) {
  const std::string number = std::to_string(queue);
  const std::vector<std::string> to_queue = {"-j", "NFQUEUE", "--queue-num", number, "--queue-bypass"};
  auto queued = [&](std::vector<std::string> match) {
    match.insert(match.end(), to_queue.begin(), to_queue.end());
    return match;
  };
  return {
      {"-N", kInputChain},
      {"-A", kInputChain, "-i", "lo", "-j", "RETURN"},
      queued({"-A", kInputChain, "-m", "addrtype", "--dst-type", "LOCAL,BROADCAST,MULTICAST"}),
      {"-N", kOutputChain},
      {"-A", kOutputChain, "-o", "lo", "-j", "RETURN"},
      queued({"-A", kOutputChain, "-p", "icmp"}),
      queued({"-A", kOutputChain, "-p", "tcp", "--syn"}),
      queued({"-A", kOutputChain, "-p", "udp"}),
      // The jumps last, so that no packet meets half a chain.
      {"-A", "PREROUTING", "-j", kInputChain},
      {"-A", "OUTPUT", "-j", kOutputChain},
  };
}

}  // namespace

err::Status InstallQueueRules(std::uint16_t queue) {
  const char* program = IptablesProgram();
  if (!program) return err::kFileNotFound;
  RemoveWith(program);
  for (const auto& command : QueueRuleCommands(queue)) {
    if (!RunIptables(program, command)) {
      RemoveWith(program);
      return err::kGenFailure;
    }
  }
  return err::kSuccess;
}

void RemoveQueueRules() {
  if (const char* program = IptablesProgram()) RemoveWith(program);
}

}  // namespace kestrel::vexdrv::packet
