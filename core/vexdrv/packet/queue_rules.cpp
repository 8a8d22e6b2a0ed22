#include "vexdrv/packet/queue_rules.h"

#include <string>
#include <vector>

#include "vexdrv/rule_tool.h"

namespace kestrel::vexdrv::packet {
namespace {

// Runs iptables -w -t raw ARGS...; true on exit 0.
bool RunIptables(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-w", "-t", "raw"};
  words.insert(words.end(), args.begin(), args.end());
  return RunRuleTool(program, words);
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
  const char* program = FindRuleTool(kIptablesPaths);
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
  if (const char* program = FindRuleTool(kIptablesPaths)) RemoveWith(program);
}

}  // namespace kestrel::vexdrv::packet
