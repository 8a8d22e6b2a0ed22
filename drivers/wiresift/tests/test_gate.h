// A stand-in firewall engine, built as the module testgate.so with the
// engine's export names, so that the packet filter binds it by name as it
// binds the real one. The test reaches its state through the export
// "WiresiftTestGate" and chooses its answers there.
#pragma once
#include <atomic>
#include <cstdint>

namespace kestrel::wiresift::test {

struct GateCall {
  char protocol;
  std::uint32_t direction, first, destination, second, source, tag;
};

struct TestGateState {
  std::atomic<std::uint32_t> up{1};
  std::atomic<std::uint32_t> enabled{1};
  std::atomic<std::uint32_t> tcp_result{101};
  std::atomic<std::uint32_t> udp_result{101};
  std::atomic<std::uint32_t> icmp_result{101};
  std::atomic<int> init_list_calls{0};
  std::atomic<int> set_calls{0};
  std::atomic<int> unset_calls{0};
  // Filter calls, in order (a test reads them once the packets are through).
  static constexpr int kMaxCalls = 64;
  GateCall calls[kMaxCalls];
  std::atomic<int> call_count{0};
  // The last alert completion's eight arguments.
  void* alert_registration = nullptr;
  std::uint32_t alert_words[4] = {};  // answer, kind, code, number
  void* alert_requester = nullptr;
  std::uint32_t alert_length = 0;
  const void* alert_data = nullptr;
  std::atomic<int> alert_calls{0};

  void Reset() {
    up = enabled = 1;
    tcp_result = udp_result = icmp_result = 101;
    init_list_calls = set_calls = unset_calls = call_count = alert_calls = 0;
  }
};

inline constexpr const char* kTestGateStateName = "WiresiftTestGate";
using TestGateStateFn = TestGateState* (*)();

}  // namespace kestrel::wiresift::test
