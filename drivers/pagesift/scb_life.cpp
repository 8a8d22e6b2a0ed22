/*
 * Sets up the record of a new connection and takes it down again. CreateScb zeroes and fills the
 * record, names its host, links it into the driver's list and only then builds the recognizer
 * states. RetireScb unlinks it before it frees those states, and leaves the record to its caller.
 * The list's ends and links change under list_lock.
 */
#include "pagesift/scb_life.h"

#include <cstdio>
#include <cstring>

#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

namespace {

constexpr std::int32_t kUnlimitedBudget = 0x7FFFFFFF;

void Link(HttpScb* scb) {
  DriverState& d = Driver();
  kern::SpinLockGuard guard(d.list_lock);
  scb->next = nullptr;
  scb->previous = d.list_tail;
  if (d.list_tail)
    d.list_tail->next = scb;
  else
    d.list_head = scb;
  d.list_tail = scb;
}

// A missing neighbour means that the record is at that end of the list, so the driver's head or
// tail takes the new link instead.
void Unlink(HttpScb* scb) {
  DriverState& d = Driver();
  kern::SpinLockGuard guard(d.list_lock);
  (scb->previous ? scb->previous->next : d.list_head) = scb->next;
  (scb->next ? scb->next->previous : d.list_tail) = scb->previous;
  scb->next = scb->previous = nullptr;
}

void NameHost(HttpScb* scb) {
  char* host = scb->host();
  Driver().services->host_name(scb->remote_address, host, kHostSize);
  // Ends the text whatever the service wrote; if it is empty, the dotted address stands in as the
  // name.
  host[kHostSize - 1] = '\0';
  if (!host[0]) DottedAddress(scb->remote_address, host, kHostSize);
}

}  // namespace

void DottedAddress(std::uint32_t address, char* buffer, std::size_t size) {
  unsigned char bytes[4];
  // Copying the bytes in memory order gives the same text on any processor: 7F 00 00 01 in memory
  // prints as 127.0.0.1.
  std::memcpy(bytes, &address, sizeof(bytes));
  std::snprintf(buffer, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

HttpScb* CreateScb(std::uint32_t remote_address) {
  auto* scb = static_cast<HttpScb*>(Allocate(sizeof(HttpScb)));
  if (!scb) {
    ReportError(kScbAllocationFailed);
    return nullptr;
  }
  std::memset(scb, 0, sizeof(*scb));
  CountAdd(&HttpCounters::OpenConnections, 1);
  scb->busy = -1;
  scb->flags = kFlagFiltering;
  scb->region_budget = kUnlimitedBudget;
  scb->content_length = -1;
  scb->remote_address = remote_address;
  // Just the prefix is copied; the zeroes from the memset above end the string.
  std::memcpy(scb->url, "http://", kUrlPrefixLength);
  NameHost(scb);
  // Linked first, so that a table swap in between refreshes this one too.
  Link(scb);
  if (Hooks().apply_site) Hooks().apply_site(scb);

  scb->states = static_cast<ParserNode*>(Allocate(sizeof(ParserNode) * kParserStateCount));
  if (!scb->states) {
    scb->flags &= ~kFlagFiltering;  // nobody else sees the HttpScb yet
    ReportError(kParserAllocationFailed);
    return scb;
  }
  std::memset(scb->states, 0, sizeof(ParserNode) * kParserStateCount);
  if (Hooks().build_states) Hooks().build_states(scb);
  scb->current_state = scb->states;
  return scb;
}

void RetireScb(HttpScb* scb) {
  // Goes first, so that a walk of the list under its lock can't reach the record once its states
  // are freed.
  Unlink(scb);
  if (Hooks().forget_connection) Hooks().forget_connection(scb);
  // The states are null when CreateScb could not allocate them.
  if (scb->states) Free(scb->states);
  scb->states = scb->current_state = nullptr;
  // Adding the largest 32-bit value takes one off by wrapping round. It balances the count in
  // CreateScb, which is also made when the states fail.
  CountAdd(&HttpCounters::OpenConnections, static_cast<std::uint32_t>(-1));
}

}  // namespace kestrel::pagesift
