// The alert broker: carries the alerts that filters raise (service 0xA0) to
// the listeners in user mode and their answers back to the raiser's slot 14.
//
// A listener is a client connection of the control device that registered
// with 0x830121BF; only it may fetch (0x830121C7) and give back
// (0x830121CB), and it unregisters with 0x830121C3 or by closing. Alerts are
// fetched oldest first. A notice (kind bit 31 clear) is gone once fetched; a
// prompt (bit 31 set) stays held by the listener that fetched it until it
// gives it back, and goes back to the waiting alerts, in its old place, when
// that listener unregisters or its connection closes.
//
// Alerts wait while no listener is registered, within bounds: past
// kPromptLimit prompts held (waiting or fetched) the oldest prompt is
// answered with its default answer; past kNoticeLimit waiting notices the
// oldest notice is dropped. A prompt of a filter that deregisters is dropped
// without an answer (there is no slot left to call); a prompt whose raising
// connection closes is answered with its default answer, so that the filter
// can settle what it held, and no listener sees it.
//
// Every call may come from any thread; answers are delivered without the
// broker's lock held.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "coredriver/alert_record.h"
#include "device/device_router.h"
#include "vexdrv/adaptive_mutex.h"
#include "vexdrv/alert_tags.h"
#include "vexdrv/core_records.h"
#include "vexdrv/notice_rings.h"

namespace kestrel::vexdrv {

// The answer the broker puts at offset 24 of a fresh alert (see README.md,
// "Alerts").
std::uint32_t DefaultAlertAnswer(std::uint32_t kind, std::uint32_t alert_code);

class AlertBroker {
 public:
  static constexpr std::size_t kPromptLimit = 128;
  static constexpr std::size_t kNoticeLimit = 128;

  // Gives an answer to the raising filter's slot 14.
  using AnswerFn = std::function<void(const RecordedAlert& alert, std::uint32_t answer)>;

  explicit AlertBroker(AnswerFn answer);
  AlertBroker(const AlertBroker&) = delete;
  AlertBroker& operator=(const AlertBroker&) = delete;

  // Service 0xA0. `connection` is the raiser's connection when known (null
  // otherwise); only prompts use it. kStatusUnsuccessful for data beyond
  // kAlertDataLimit. A notice costs a copy of its bytes into a waiting
  // slot, no allocation.
  std::uint32_t Raise(const RaisedAlert& alert, const void* connection);
  std::uint32_t Raise(const RecordedAlert& alert, const void* connection) { return Raise(ViewOf(alert), connection); }

  // The four alert codes of the core's device, for the request of `client`
  // (0, a request on no connection, is refused).
  bool Control(device::ClientId client, std::uint32_t code, const void* input, std::uint32_t input_length,
               void* output, std::uint32_t output_size, std::uint32_t* returned);

  void ClientClosed(device::ClientId client);
  void SenderGone(std::uint32_t sender_type);
  void ConnectionClosed(const void* connection);

  std::size_t Waiting() const;    // alerts not fetched yet
  std::size_t Fetched() const;    // prompts held by listeners
  std::size_t Listeners() const;

 private:
  // A prompt: its head as a listener fetches it (tag, default answer and
  // time included) and the alert as it goes back to the raiser.
  struct Held {
    coredriver::AlertHead head{};
    RecordedAlert alert;
    const void* connection = nullptr;
    device::ClientId holder = 0;  // the listener that fetched it; 0 while waiting
  };

  bool Register(device::ClientId client, void* output, std::uint32_t output_size, std::uint32_t* returned);
  bool Unregister(device::ClientId client, const void* input, std::uint32_t input_length);
  bool Fetch(device::ClientId client, void* output, std::uint32_t output_size, std::uint32_t* returned);
  bool GiveBack(device::ClientId client, const void* input, std::uint32_t input_length);

  // Puts the prompts fetched by `client` back among the waiting; lock_ held.
  void Requeue(device::ClientId client);
  std::size_t WaitingPromptsLocked() const;

  const AnswerFn answer_;
  // Guards the prompts and the listeners; notice raises take only their
  // ring's lock (notice_rings.h), looking at the notices takes both.
  mutable AdaptiveMutex lock_;
  // Each in raising order (tags ascend); a notice waits until fetched, a
  // prompt until answered. Apart so that a raise past a limit costs O(1).
  mutable NoticeRings notices_;
  std::deque<Held> prompts_;
  std::unordered_map<device::ClientId, std::uint32_t> listeners_;  // -> registration value
  // The prompts' tags, in one order with the notices' (alert_tags.h).
  AlertTags prompt_tags_{NoticeRings::kRings};
  std::uint32_t next_registration_ = 1;
};

}  // namespace kestrel::vexdrv
