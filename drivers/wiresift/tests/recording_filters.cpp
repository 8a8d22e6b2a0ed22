/*
 * Records what the classifier asks of a firewall engine and answers with results the test picks.
 * The getters placed in the context hand out plain functions, which carry no object pointer, so
 * they find their recorder through one file-wide pointer. That pointer is set by the constructor
 * and cleared by the destructor, so a context filled by Install may be used only while the
 * recorder exists.
 */
#include "wiresift/tests/recording_filters.h"

namespace kestrel::wiresift::test {

namespace {

RecordingFilters* g_current = nullptr;

// A null tag is stored as 0, so a recorded 0 can mean either no tag or a tag of zero.
std::uint32_t Record(char protocol, std::uint32_t result, std::uint32_t direction, std::uint32_t first,
                     std::uint32_t destination, std::uint32_t second, std::uint32_t source, const std::uint32_t* tag) {
  g_current->calls.push_back(FilterCall{protocol, direction, first, destination, second, source, tag ? *tag : 0});
  return result;
}

std::uint32_t Tcp(std::uint32_t d, std::uint32_t f, std::uint32_t dst, std::uint32_t s, std::uint32_t src,
                  const std::uint32_t* tag) {
  return Record('T', g_current->tcp_result, d, f, dst, s, src, tag);
}
std::uint32_t Udp(std::uint32_t d, std::uint32_t f, std::uint32_t dst, std::uint32_t s, std::uint32_t src,
                  const std::uint32_t* tag) {
  return Record('U', g_current->udp_result, d, f, dst, s, src, tag);
}
std::uint32_t Icmp(std::uint32_t d, std::uint32_t f, std::uint32_t dst, std::uint32_t s, std::uint32_t src,
                   const std::uint32_t* tag) {
  return Record('I', g_current->icmp_result, d, f, dst, s, src, tag);
}

fwfilter::FilterFunction GetTcp() { return Tcp; }
fwfilter::FilterFunction GetUdp() { return Udp; }
fwfilter::FilterFunction GetIcmp() { return Icmp; }

void FragmentBlocked(const char* protocol, std::uint32_t source, std::uint32_t destination) {
  g_current->events.push_back(RecordedEvent{1203, protocol, source, destination});
}
// This event has no protocol argument, so the text stays empty and comparisons must expect that.
void IgmpBlocked(std::uint32_t source, std::uint32_t destination) {
  g_current->events.push_back(RecordedEvent{1205, "", source, destination});
}

}  // namespace

RecordingFilters::RecordingFilters() { g_current = this; }
RecordingFilters::~RecordingFilters() { g_current = nullptr; }

// Nothing here refers to this object: the functions write to whichever recorder was constructed
// last.
void RecordingFilters::Install(ClassifierContext& context) {
  context.get_tcp_filter = GetTcp;
  context.get_udp_filter = GetUdp;
  context.get_icmp_filter = GetIcmp;
  context.events = ClassifierEvents{FragmentBlocked, IgmpBlocked};
}

}  // namespace kestrel::wiresift::test
