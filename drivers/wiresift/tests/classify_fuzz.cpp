// The fuzz entry of the classifier: arbitrary frames and datagrams, cut into
// arbitrary buffers, with every switch and every filter answer.
//
// Input: byte 0 the source (low 2 bits: Ethernet, other medium, IP datagram),
// the direction (bit 2) and the three switches (bits 3 to 5); byte 1 the
// filter answer (its low 2 bits pick 101, 102, 201 or held); byte 2 the
// number of cuts (up to 17), then one byte per cut (the length of that
// buffer); the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wiresift/classify.h"

namespace {

using namespace kestrel;
using namespace kestrel::wiresift;

std::uint32_t g_answer = fwfilter::kFilterPass;

std::uint32_t Filter(std::uint32_t direction, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     const std::uint32_t* tag) {
  // The classifier's contract with the engine: a known direction and the agreed tag.
  if ((direction != fwfilter::kFilterIncoming && direction != fwfilter::kFilterOutgoing) || !tag ||
      *tag != fwfilter::kCallerTag)
    __builtin_trap();
  return g_answer;
}
fwfilter::FilterFunction GetFilter() { return Filter; }
std::uint32_t Watched(std::uint32_t port, std::uint32_t) { return port & 1; }
void Fragment(const char* protocol, std::uint32_t, std::uint32_t) {
  if (!protocol) __builtin_trap();
}
void Igmp(std::uint32_t, std::uint32_t) {}

constexpr std::uint32_t kAnswers[] = {fwfilter::kFilterPass, fwfilter::kFilterBlockedByRule,
                                      fwfilter::kFilterBlockedImplicit, fwfilter::kFilterHeld};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  g_answer = kAnswers[data[1] & 3];
  std::size_t cuts = data[2] % 18;
  std::size_t at = 3;
  std::vector<std::uint32_t> lengths;
  for (; cuts > 0 && at < size; --cuts) lengths.push_back(data[at++]);
  const std::uint8_t* packet = data + at;
  const std::size_t packet_size = size - at;

  // The packet in heap buffers of exactly their length, so that a read past one is seen.
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t from = 0;
  for (std::uint32_t length : lengths) {
    const std::size_t take = std::min<std::size_t>(length, packet_size - from);
    pieces.emplace_back(packet + from, packet + from + take);
    from += take;
  }
  pieces.emplace_back(packet + from, packet + packet_size);
  PacketView view;
  view.direction = mode & 4 ? kOutgoingMark : kIncomingMark;
  for (auto& piece : pieces) view.Add(piece.data(), static_cast<std::uint32_t>(piece.size()));

  ClassifierContext context;
  context.icmp_filter_enabled = (mode >> 3) & 1;
  context.block_igmp = (mode >> 4) & 1;
  context.block_fragments = (mode >> 5) & 1;
  context.get_tcp_filter = context.get_udp_filter = context.get_icmp_filter = GetFilter;
  context.port_watched = Watched;
  context.events = ClassifierEvents{Fragment, Igmp};
  static constexpr FrameSource kSources[] = {FrameSource::kEthernet, FrameSource::kOtherMedium,
                                             FrameSource::kIpDatagram, FrameSource::kEthernet};
  const Verdict verdict = Classify(view, kSources[mode & 3], context);
  if (verdict != Verdict::kPass && verdict != Verdict::kDrop) __builtin_trap();
  return 0;
}
