/*
 * Queues raised alerts for registered listeners and passes the answers to prompts on to a
 * callback. Notices go into their rings, prompts into a deque kept in tag order; Fetch merges the
 * two by comparing tags. A prompt is waiting or fetched by its holder field alone, so it keeps its
 * place in the deque through both states. Paths that answer a prompt first move it out of the
 * deque under the lock and call answer_ after releasing it, so one prompt cannot be answered
 * twice.
 */
#include "vexdrv/alert_broker.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "coredriver/filter_results.h"
#include "driverchannel/control_codes.h"

namespace kestrel::vexdrv {
namespace {

using coredriver::AlertHead;
using coredriver::AwaitsAnswer;

// The answers of firewall questions: 5 blocks, 6 permits.
constexpr std::uint32_t kFirewallBlock = 5;

struct DefaultAnswerEntry {
  std::uint32_t alert_code;
  std::uint32_t answer;
};

// Questions whose default is not 0. Cookie (10010) and active-content
// (10012) prompts take 0, which blocks; so do yes/no questions ("No").
constexpr DefaultAnswerEntry kDefaultAnswers[] = {
    {10003, kFirewallBlock}, {10004, kFirewallBlock}, {10005, kFirewallBlock},
    {10006, kFirewallBlock}, {10017, kFirewallBlock}, {10018, kFirewallBlock},
};

// Copies instead of casting because the input need not be aligned. Bytes beyond the first four are
// ignored, and word is untouched on failure.
bool ReadWord(const void* input, std::uint32_t input_length, std::uint32_t* word) {
  if (input_length < sizeof(*word)) return false;
  std::memcpy(word, input, sizeof(*word));
  return true;
}

}  // namespace

// The kind is tested first: code 10004 gives 5 for a custom alert but 0 for any other kind.
std::uint32_t DefaultAlertAnswer(std::uint32_t kind, std::uint32_t alert_code) {
  if (kind != coredriver::kAlertKindCustom) return 0;
  for (const DefaultAnswerEntry& e : kDefaultAnswers)
    if (e.alert_code == alert_code) return e.answer;
  return 0;
}

AlertBroker::AlertBroker(AnswerFn answer) : answer_(std::move(answer)), notices_(kNoticeLimit) {}

std::uint32_t AlertBroker::Raise(const RaisedAlert& alert, const void* connection) {
  // Tested before anything is queued or the size is narrowed to 32 bits, so a refused alert leaves
  // no trace.
  if (alert.data.size() > coredriver::kAlertDataLimit) return coredriver::kStatusUnsuccessful;
  AlertHead head{};
  head.sender_type = alert.sender_type;
  head.kind = alert.kind;
  head.alert_code = alert.alert_code;
  head.number = alert.number;
  // The default travels in the stored head, where the overflow path and ConnectionClosed later
  // read it as the answer to give.
  head.answer = DefaultAlertAnswer(alert.kind, alert.alert_code);
  head.values[0] = alert.zero_1;
  head.values[1] = alert.zero_2;
  head.data_length = static_cast<std::uint32_t>(alert.data.size());
  if (!AwaitsAnswer(alert.kind)) {
    notices_.Add(head, alert.data);
    return coredriver::kStatusSuccess;
  }
  // The copy of the alert is made before the lock is taken, which keeps the locked part short.
  Held fresh{head, RecordOf(alert), connection};
  std::optional<Held> overflow;
  {
    std::lock_guard guard(lock_);
    // Stamping and appending share one locked section; otherwise two threads could append in the
    // reverse order of their tags and Fetch would no longer find the oldest prompt first.
    prompt_tags_.Stamp(fresh.head);
    prompts_.push_back(std::move(fresh));
    // With 128 prompts held, the 129th pushes out the front one even if a listener has fetched it;
    // that listener's GiveBack then finds no match and fails.
    if (prompts_.size() > kPromptLimit) {
      overflow = std::move(prompts_.front());
      prompts_.pop_front();
    }
  }
  // Called without the lock, which is not recursive: a callback that entered the broker again
  // would otherwise deadlock.
  if (overflow) answer_(overflow->alert, overflow->head.answer);
  return coredriver::kStatusSuccess;
}

bool AlertBroker::Control(device::ClientId client, std::uint32_t code, const void* input,
                          std::uint32_t input_length, void* output, std::uint32_t output_size,
                          std::uint32_t* returned) {
  // Holder 0 marks a waiting prompt, so a client numbered 0 could give back prompts that nobody
  // fetched.
  if (client == 0) return false;
  switch (code) {
    case driver::kCodeRegisterAlertListener:
      return Register(client, output, output_size, returned);
    case driver::kCodeUnregisterAlertListener:
      return Unregister(client, input, input_length);
    case driver::kCodeFetchAlert:
      return Fetch(client, output, output_size, returned);
    case driver::kCodeReturnAlert:
      return GiveBack(client, input, input_length);
    default:
      return false;
  }
}

bool AlertBroker::Register(device::ClientId client, void* output, std::uint32_t output_size,
                           std::uint32_t* returned) {
  std::uint32_t value = 0;
  // Tested before the insertion, so a failed call registers nobody.
  if (output_size < sizeof(value)) return false;
  {
    std::lock_guard guard(lock_);
    // Registering again keeps the first value: if client A gets 1 and client B gets 2, a second
    // call by A returns 1 and uses up no number.
    auto [entry, fresh] = listeners_.try_emplace(client, next_registration_);
    if (fresh && ++next_registration_ == 0) next_registration_ = 1;  // never 0, which means "not registered"
    value = entry->second;
  }
  std::memcpy(output, &value, sizeof(value));
  *returned = sizeof(value);
  return true;
}

bool AlertBroker::Unregister(device::ClientId client, const void* input, std::uint32_t input_length) {
  std::uint32_t value = 0;
  if (!ReadWord(input, input_length, &value)) return false;
  std::lock_guard guard(lock_);
  const auto found = listeners_.find(client);
  if (found == listeners_.end() || found->second != value) return false;
  listeners_.erase(found);
  Requeue(client);
  return true;
}

bool AlertBroker::Fetch(device::ClientId client, void* output, std::uint32_t output_size,
                        std::uint32_t* returned) {
  // Lock order is lock_ first, then the notices, as in Waiting; taking them the other way round
  // elsewhere could deadlock.
  std::lock_guard guard(lock_);
  if (!listeners_.contains(client)) return false;
  NoticeRings::Held notices(notices_);
  // The oldest waiting alert: the first notice or the first prompt not fetched.
  const auto prompt = std::find_if(prompts_.begin(), prompts_.end(), [](const Held& h) { return h.holder == 0; });
  const coredriver::AlertRecord* notice = notices.Oldest();
  // Tags differ between sources, so a strict comparison decides: a prompt tagged 95 waits behind a
  // notice tagged 64.
  const bool take_prompt = prompt != prompts_.end() && (!notice || prompt->head.core_tag < notice->head.core_tag);
  if (!take_prompt && !notice) return true;  // count 0: nothing waits
  const AlertHead& head = take_prompt ? prompt->head : notice->head;
  const std::uint32_t data_length = head.data_length;
  // Failing here changes nothing, so the same alert can be fetched again with a larger buffer.
  if (output_size < coredriver::kAlertHeadSize + data_length) return false;
  auto* bytes = static_cast<std::uint8_t*>(output);
  std::memcpy(bytes, &head, sizeof(head));
  // An empty vector may give a null pointer, which memcpy must not receive even for length 0.
  if (data_length) std::memcpy(bytes + sizeof(head), take_prompt ? prompt->alert.data.data() : notice->data, data_length);
  *returned = static_cast<std::uint32_t>(sizeof(head)) + data_length;

  // State changes only after the copy, because notice points at the ring's record until DropOldest
  // releases it.
  if (take_prompt)
    prompt->holder = client;
  else
    notices.DropOldest();
  return true;
}

// Only the tag and the answer are taken from the input; the alert passed on is the stored one. The
// caller must be the current holder, so a prompt requeued or fetched by another listener is
// refused.
bool AlertBroker::GiveBack(device::ClientId client, const void* input, std::uint32_t input_length) {
  if (input_length < coredriver::kAlertHeadSize) return false;
  AlertHead head{};
  std::memcpy(&head, input, sizeof(head));
  Held given;
  {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(prompts_.begin(), prompts_.end(), [&](const Held& h) {
      return h.head.core_tag == head.core_tag && h.holder == client;
    });
    if (found == prompts_.end()) return false;
    given = std::move(*found);
    prompts_.erase(found);
  }
  answer_(given.alert, head.answer);
  return true;
}

// Clearing the holder is enough: the prompt never left its place, so the next Fetch meets it in
// its old order.
void AlertBroker::Requeue(device::ClientId client) {
  for (Held& h : prompts_)
    if (h.holder == client) h.holder = 0;
}

void AlertBroker::ClientClosed(device::ClientId client) {
  std::lock_guard guard(lock_);
  listeners_.erase(client);
  Requeue(client);
}

// Drops waiting and fetched prompts alike; a later GiveBack for one of them returns false. Notices
// of the sender stay.
void AlertBroker::SenderGone(std::uint32_t sender_type) {
  std::lock_guard guard(lock_);
  std::erase_if(prompts_, [&](const Held& h) { return h.alert.sender_type == sender_type; });
}

void AlertBroker::ConnectionClosed(const void* connection) {
  // Prompts raised without a known connection store null, so a null argument would match all of
  // those.
  if (!connection) return;
  std::vector<Held> closed;
  {
    std::lock_guard guard(lock_);
    for (auto it = prompts_.begin(); it != prompts_.end();) {
      if (it->connection == connection) {
        closed.push_back(std::move(*it));
        it = prompts_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Held& h : closed) answer_(h.alert, h.head.answer);
}

std::size_t AlertBroker::WaitingPromptsLocked() const {
  return static_cast<std::size_t>(std::count_if(prompts_.begin(), prompts_.end(), [](const Held& h) { return h.holder == 0; }));
}

std::size_t AlertBroker::Waiting() const {
  std::lock_guard guard(lock_);
  // The temporary lives to the end of the statement, so both counts are taken while the notices
  // are held.
  return NoticeRings::Held(notices_).size() + WaitingPromptsLocked();
}

std::size_t AlertBroker::Fetched() const {
  std::lock_guard guard(lock_);
  return prompts_.size() - WaitingPromptsLocked();
}

std::size_t AlertBroker::Listeners() const {
  std::lock_guard guard(lock_);
  return listeners_.size();
}

}  // namespace kestrel::vexdrv
