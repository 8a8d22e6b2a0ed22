// Classify on one core: frames per second on the common paths (no call into
// the firewall engine), and an incoming connection request that asks it.
#include <benchmark/benchmark.h>

#include "wiresift/classify.h"
#include "wiresift/testing/frames.h"

namespace {

using namespace kestrel::wiresift;
using namespace kestrel::wiresift::test;

// Stands in for the firewall engine: it reads none of its arguments and passes every frame, so a
// run that asks it measures the way to the engine and not the work of any rules.
std::uint32_t Pass(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, const std::uint32_t*) {
  return kestrel::fwfilter::kFilterPass;
}
kestrel::fwfilter::FilterFunction GetPass() { return Pass; }
std::uint32_t NotWatched(std::uint32_t, std::uint32_t) { return 0; }

// The frame is put into the view once, before the loop, so the timed part is Classify alone.
// Callers pass a temporary as packet, which lives until Run returns and so outlasts every use of
// the view.
void Run(benchmark::State& state, const Bytes& packet, bool outgoing, FrameSource source) {
  ClassifierContext context;
  context.get_tcp_filter = context.get_udp_filter = context.get_icmp_filter = GetPass;
  context.port_watched = NotWatched;
  context.icmp_filter_enabled = 1;
  PacketView view;
  view.direction = outgoing ? kOutgoingMark : kIncomingMark;
  view.Add(packet.data(), static_cast<std::uint32_t>(packet.size()));
  for (auto _ : state) {
    // Makes the compiler assume the view may have changed, so it cannot compute one result and
    // reuse it for every iteration.
    benchmark::DoNotOptimize(view);
    benchmark::DoNotOptimize(Classify(view, source, context));
  }
  state.SetItemsProcessed(state.iterations());
}

// The number must agree with the payload the caller adds: 6 with TcpSegment, 17 with UdpDatagram.
// The other header fields keep their defaults.
Ip Protocol(std::uint8_t protocol) {
  Ip ip;
  ip.protocol = protocol;
  return ip;
}

void BM_ClassifyIncomingTcpSegment(benchmark::State& state) {
  Run(state, Frame(Link::kEthernet2, Datagram(Protocol(6), TcpSegment(80, 40000, kTcpAck))), false,
      FrameSource::kEthernet);
}
void BM_ClassifyOutgoingTcp(benchmark::State& state) {
  Run(state, Frame(Link::kEthernet2, Datagram(Protocol(6), TcpSegment(40000, 80, kTcpAck))), true,
      FrameSource::kEthernet);
}
void BM_ClassifyOutgoingUdp(benchmark::State& state) {
  Run(state, Frame(Link::kEthernet2, Datagram(Protocol(17), UdpDatagram(5353, 53, 32))), true,
      FrameSource::kEthernet);
}
// The same segment as in BM_ClassifyIncomingTcpSegment, so the difference between the two rates
// comes from the link framing.
void BM_ClassifyIncomingSnapSegment(benchmark::State& state) {
  Run(state, Frame(Link::kSnap, Datagram(Protocol(6), TcpSegment(80, 40000, kTcpAck))), false,
      FrameSource::kEthernet);
}
void BM_ClassifyHookDatagramSegment(benchmark::State& state) {
  Run(state, Datagram(Protocol(6), TcpSegment(80, 40000, kTcpAck)), false, FrameSource::kIpDatagram);
}
void BM_ClassifyIncomingSynAsksTheEngine(benchmark::State& state) {
  Run(state, Frame(Link::kEthernet2, Datagram(Protocol(6), TcpSegment(40000, 12345, kTcpSyn))), false,
      FrameSource::kEthernet);
}

BENCHMARK(BM_ClassifyIncomingTcpSegment);
BENCHMARK(BM_ClassifyOutgoingTcp);
BENCHMARK(BM_ClassifyOutgoingUdp);
BENCHMARK(BM_ClassifyIncomingSnapSegment);
BENCHMARK(BM_ClassifyHookDatagramSegment);
BENCHMARK(BM_ClassifyIncomingSynAsksTheEngine);

}  // namespace
