/*
 * Questions pass from Ask through a locked queue to one worker thread, which finds the socket's
 * owner, builds the record and calls the firewall. A verdict given on the call is settled by the
 * worker; a held one comes back through Answered with its ticket. Both ways settle under the lock
 * of the shared Link, which Stop also takes to cut off late answers.
 */
#include "vexdrv/packet/outbound_decisions.h"

#include <arpa/inet.h>

#include <cstring>

#include "vexdrv/socket_owner.h"
#include "vexdrv/packet/ipv4_facts.h"

namespace kestrel::vexdrv::packet {
namespace {

bool Permits(std::uint32_t verdict) { return !fwfilter::FilterDrops(verdict); }

}  // namespace

fwfilter::ConnectionRecord MakeOutboundRecord(const FlowKey& key, const std::string& program) {
  fwfilter::ConnectionRecord record{};
  record.size = fwfilter::kConnectionRecordSize;
  // The strict comparison leaves at least one byte of the path unused, still zero from the
  // initialiser.
  if (program.size() < fwfilter::kConnectionPathSize) std::memcpy(record.path, program.data(), program.size());
  record.protocol = key.protocol;
  record.direction = fwfilter::kFilterOutgoing;
  record.local_address = key.local_address;
  record.local_port = key.local_port;
  record.remote_address = key.remote_address;
  record.remote_port = key.remote_port;
  return record;
}

OutboundDecisions::OutboundDecisions(Settle settle) : settle_(std::move(settle)), link_(std::make_shared<Link>()) {}

void OutboundDecisions::Start(const FirewallCalls& firewall) {
  if (thread_.joinable()) return;
  firewall_ = firewall;
  // Tickets of an earlier run keep their old Link, whose settle is empty, so their answers cannot
  // reach this run.
  link_ = std::make_shared<Link>();
  link_->settle = settle_;
  {
    const std::lock_guard guard(lock_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void OutboundDecisions::Stop() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Waits for a settle under way on the firewall's thread; once the function is cleared, none can
  // begin.
  const std::lock_guard guard(link_->lock);
  link_->settle = nullptr;
}

void OutboundDecisions::Ask(const FlowKey& key, std::uint64_t question) {
  {
    const std::lock_guard guard(lock_);
    if (stopping_) return;
    waiting_.push_back({key, question});
  }
  wake_.notify_one();
}

void OutboundDecisions::Run() {
  for (;;) {
    Question next;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      next = waiting_.front();
      waiting_.pop_front();
    }
    // Runs without the queue's lock, so Ask does not wait for a socket lookup.
    Decide(next);
  }
}

void OutboundDecisions::Decide(const Question& question) {
  const FlowKey& key = question.key;
  const SocketOwner owner =
      FindSocketOwner(key.protocol == kProtocolTcp ? SocketTable::kTcp : SocketTable::kUdp,
                      key.local_address, key.local_port, key.remote_address, key.remote_port);
  const fwfilter::ConnectionRecord record = MakeOutboundRecord(key, owner.program);
  // Allocated before the call because the answer may arrive on another thread before `decide`
  // returns; once held, the ticket belongs to Answered.
  auto* ticket = new Ticket{link_, question};
  const std::uint32_t verdict = firewall_.decide(&record, &OutboundDecisions::Answered, ticket);
  if (verdict == fwfilter::kFilterHeld) return;  // the ticket comes back through Answered
  delete ticket;
  const std::lock_guard guard(link_->lock);
  if (link_->settle) link_->settle(key, question.question, Permits(verdict));
}

void OutboundDecisions::Answered(void* ticket_pointer, std::uint32_t verdict) {
  // Declared before the guard, so the mutex is unlocked before the ticket drops what may be the
  // last reference to its Link.
  const std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(ticket_pointer));
  const std::lock_guard guard(ticket->link->lock);
  if (ticket->link->settle) ticket->link->settle(ticket->question.key, ticket->question.question, Permits(verdict));
}

}  // namespace kestrel::vexdrv::packet
