// NFQUEUE verdicts per second: UDP datagrams sent from namespace "b" to
// namespace "a", where the packet path queues each one, hands it to an IP
// hook and gives the hook's verdict. With the hook answering "drop", and
// with it answering "forward" to a socket that takes the datagrams.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "iphook/ip_hook.h"
#include "vexdrv/packet/packet_path.h"
#include "vexdrv/packet/tests/netns_pair.h"
#include "vexdrv/packet/tests/packet_sockets.h"

namespace kestrel::vexdrv::packet {
namespace {

constexpr std::uint16_t kPort = 12400;
constexpr int kChunk = 64;
constexpr int kSenders = 4;
constexpr std::uint64_t kPerIteration = 4096;
constexpr int kInFlight = 2048;  // well below the queue's length: nothing overflows to fail-open

std::atomic<std::uint64_t> hook_calls{0};
std::atomic<bool> hook_drops{true};

iphook::Verdict Count(const iphook::Datagram&, void*) {
  hook_calls.fetch_add(1, std::memory_order_relaxed);
  return hook_drops.load(std::memory_order_relaxed) ? iphook::Verdict::kDrop : iphook::Verdict::kForward;
}

void Verdicts(benchmark::State& state, bool drop) {
  const std::string why = test::NetnsPair::Unavailable();
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const base::UniqueFd home(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  test::NetnsPair pair;
  if (!pair.ok() || !pair.EnterA()) {
    state.SkipWithError("cannot make the namespace pair");
    return;
  }
  {
    PacketPath path;
    if (path.Start() != err::kSuccess || iphook::RegisterIpHook(Count, nullptr) != err::kSuccess) {
      state.SkipWithError("cannot start the packet path");
    } else {
      hook_drops = drop;
      // The receiver empties its socket so that forwarded datagrams are not
      // refused by a full buffer.
      const base::UniqueFd receiver(test::BoundUdp(test::kAddressA, kPort));
      std::atomic<bool> stop{false};
      std::thread drain([&] {
        char buffer[2048];
        while (!stop) {
          if (recv(receiver.get(), buffer, sizeof buffer, MSG_DONTWAIT) < 0) std::this_thread::yield();
        }
      });
      // Several senders, so that the cost of sending (the whole receive path
      // of the veth runs in the sender's context) does not set the pace.
      const std::uint64_t start_calls = hook_calls.load();
      std::atomic<std::uint64_t> sent{0};
      std::vector<std::thread> senders;
      for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
          if (!test::NetnsPair::Enter(pair.b())) return;
          const base::UniqueFd sender(test::BoundUdp(test::kAddressB, 0));
          while (!stop) {
            // Sending stays at most kInFlight ahead of the verdicts.
            if (sent.load() - (hook_calls.load() - start_calls) > kInFlight) {
              std::this_thread::yield();
              continue;
            }
            test::SendUdp(sender.get(), test::kAddressA, kPort, kChunk);
            sent += kChunk;
          }
        });
      }
      std::uint64_t counted = 0;
      for (auto _ : state) {
        counted += kPerIteration;
        while (hook_calls.load() - start_calls < counted) std::this_thread::yield();
      }
      state.SetItemsProcessed(static_cast<std::int64_t>(counted));
      stop = true;
      for (auto& sender : senders) sender.join();
      drain.join();
      iphook::UnregisterIpHook(Count);
    }
  }
  if (home.valid()) setns(home.get(), CLONE_NEWNET);
}

void BM_NfqueueVerdictsDrop(benchmark::State& state) { Verdicts(state, true); }
void BM_NfqueueVerdictsForward(benchmark::State& state) { Verdicts(state, false); }
BENCHMARK(BM_NfqueueVerdictsDrop)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_NfqueueVerdictsForward)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kestrel::vexdrv::packet
