#include "pagesift/assistant_queue.h"

#include <cstring>
#include <thread>

#include "coredriver/alert_record.h"
#include "coredriver/filter_results.h"
#include "pagesift/driver_entry.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/filter_slots.h"
#include "pagesift/header_filters.h"
#include "pagesift/header_text.h"
#include "pagesift/prompt_records.h"
#include "pagesift/pump.h"
#include "pagesift/scb_flags.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

using coredriver::SendRecord;

struct Entry {
  Entry* next;
  HttpScb* scb;         // null once the connection died
  std::uint32_t kind;   // kEntry*
  SendRecord* request;  // the held request of a cookie entry
};

// How a picked entry is settled.
enum class Outcome {
  kRelease,  // cookie of a dead connection, or one whose prompt failed: sent unchanged
  kPermitCookie,
  kBlockCookie,
  kDrop,     // content of a dead connection
  kResume,   // content let go undecided
  kPermitContent,
  kRemoveContent,
};

// Guarded by the assistant lock.
struct AssistantQueue {
  Entry* head = nullptr;
  Entry* tail = nullptr;
  std::size_t count = 0;
  bool outstanding = false;
  Entry* prompted = nullptr;             // the entry whose prompt is out
  const void* prompted_requester = nullptr;
  std::uint32_t prompted_code = 0;
  HttpScb* answered = nullptr;           // the answered connection while an answer settles
  // The connection of the entry being settled outside the lock: it must not
  // be freed until that is done (see ForgetConnection).
  HttpScb* settling = nullptr;
  std::thread::id settler;
};

AssistantQueue& Queue() {
  static AssistantQueue queue;
  return queue;
}

kern::SpinLock& Lock() { return Driver().assistant_lock; }

constexpr std::uint32_t kPermitAnswer = 1;
constexpr std::uint32_t kNoNumber = 0;

bool IsCookie(const Entry* e) { return e->kind == kEntryCookie; }

void Unlink(AssistantQueue& q, Entry* e, Entry* before) {
  (before ? before->next : q.head) = e->next;
  if (q.tail == e) q.tail = before;
  e->next = nullptr;
  --q.count;
  if (q.prompted == e) q.prompted = nullptr;
}

// Allocates and appends an entry; false when the pool fails or the queue
// is full.
bool Append(HttpScb* scb, std::uint32_t kind, SendRecord* request) {
  auto* e = static_cast<Entry*>(Allocate(sizeof(Entry)));
  if (!e) return false;
  *e = Entry{nullptr, scb, kind, request};
  {
    kern::SpinLockGuard guard(Lock());
    AssistantQueue& q = Queue();
    if (q.count < kAssistantQueueLimit) {
      (q.tail ? q.tail->next : q.head) = e;
      q.tail = e;
      ++q.count;
      return true;
    }
  }
  Free(e);
  return false;
}

std::string_view RequestText(const SendRecord* request) {
  return {reinterpret_cast<const char*>(request->buffer->data), request->buffer->length};
}

// Changes the flags and the hold point of a held connection so that it
// resumes on its next pump.
void Resume(HttpScb* scb) {
  kern::SpinLockGuard guard(Driver().queue_lock);
  ClearFlags(scb, kFlagScriptHeld | kFlagSuspended);
  scb->hold_point = nullptr;
}

std::uint32_t ContentRemoveBit(std::uint32_t kind) {
  return kind == kEntryApplet ? kSiteRemoveApplet : kind == kEntryObject ? kSiteRemoveObject : kSiteRemoveScript;
}
std::uint32_t ContentPermitBit(std::uint32_t kind) {
  return kind == kEntryApplet ? kSitePermitApplet : kind == kEntryObject ? kSitePermitObject : kSitePermitScript;
}

// Marks the entry's connection as being settled; under the lock.
void BeginSettling(AssistantQueue& q, Entry* e) {
  if (!e->scb) return;
  q.settling = e->scb;
  q.settler = std::this_thread::get_id();
}

// Carries out an outcome outside the lock and frees the entry.
void Settle(Entry* e, Outcome outcome) {
  HttpScb* scb = e->scb;
  switch (outcome) {
    case Outcome::kPermitCookie:
    case Outcome::kBlockCookie:
      (outcome == Outcome::kPermitCookie ? LogCookie : BlockCookie)(e->request->buffer->data,
                                                                   e->request->buffer->length, scb);
      [[fallthrough]];
    case Outcome::kRelease:
      Driver().services->release_send(e->request, coredriver::kStatusSuccess);
      break;
    case Outcome::kDrop:
      break;
    case Outcome::kRemoveContent:
      SetFlags(scb, kFlagBlankHeld);
      if (ContentHooks().report_removed) ContentHooks().report_removed(scb, e->kind);
      Resume(scb);
      RunPump(scb);
      break;
    case Outcome::kPermitContent:
      if (e->kind == kEntryScript) SetFlags(scb, kFlagScanPopups);
      [[fallthrough]];
    case Outcome::kResume:
      Resume(scb);
      RunPump(scb);
      break;
  }
  Free(e);
  if (!scb) return;
  kern::SpinLockGuard guard(Lock());
  if (Queue().settling == scb) Queue().settling = nullptr;
}

// The cookie outcome by the connection's site flags now, if they decide.
bool CookieBySite(HttpScb* scb, Outcome* outcome) {
  const std::uint32_t flags = SiteFlagsOf(scb);
  if (flags & kSitePermitCookies) {
    *outcome = Outcome::kPermitCookie;
    return true;
  }
  if (flags & kSiteBlockCookies) {
    *outcome = Outcome::kBlockCookie;
    return true;
  }
  return false;
}

bool CookieOutcome(const AssistantQueue& q, const Entry* e, std::uint32_t answer, Outcome* outcome) {
  if (!e->scb) {
    *outcome = Outcome::kRelease;
    return true;
  }
  if (e->scb == q.answered) {
    *outcome = answer == kPermitAnswer ? Outcome::kPermitCookie : Outcome::kBlockCookie;
    return true;
  }
  return CookieBySite(e->scb, outcome);
}

bool HoldsElement(HttpScb* scb) {
  kern::SpinLockGuard guard(Driver().queue_lock);
  return scb->queue_head && scb->hold_point;
}

bool ContentOutcome(const AssistantQueue& q, const Entry* e, std::uint32_t answer, Outcome* outcome) {
  if (IsCookie(e)) return e->scb && CookieBySite(e->scb, outcome);
  if (!e->scb) {
    *outcome = Outcome::kDrop;
    return true;
  }
  if (!HoldsElement(e->scb)) {
    *outcome = Outcome::kResume;
    return true;
  }
  if (e->scb == q.answered) {
    *outcome = answer == kPermitAnswer ? Outcome::kPermitContent : Outcome::kRemoveContent;
    return true;
  }
  const std::uint32_t flags = SiteFlagsOf(e->scb);
  if (flags & ContentRemoveBit(e->kind)) {
    *outcome = Outcome::kRemoveContent;
    return true;
  }
  if (flags & ContentPermitBit(e->kind)) {
    *outcome = Outcome::kPermitContent;
    return true;
  }
  return false;
}

using OutcomeRule = bool (*)(const AssistantQueue& q, const Entry* e, std::uint32_t answer, Outcome* outcome);

// Settles every entry the rule decides, one at a time from the head, then
// lets the next prompt go. Only the answer to the prompt that is out counts;
// any other is ignored.
void Answer(std::uint32_t alert_code, std::uint32_t answer, const void* requester, OutcomeRule rule) {
  {
    kern::SpinLockGuard guard(Lock());
    AssistantQueue& q = Queue();
    if (!q.outstanding || q.prompted_code != alert_code || q.prompted_requester != requester) return;
    q.answered = q.prompted ? q.prompted->scb : nullptr;
  }
  for (;;) {
    Entry* picked = nullptr;
    Outcome outcome = Outcome::kDrop;
    {
      ConfigReader reader;  // for the site flags that the rule reads
      kern::SpinLockGuard guard(Lock());
      AssistantQueue& q = Queue();
      Entry* before = nullptr;
      for (Entry* e = q.head; e; before = e, e = e->next) {
        if (rule(q, e, answer, &outcome)) {
          picked = e;
          Unlink(q, e, before);
          BeginSettling(q, e);
          break;
        }
      }
      if (!picked) {
        q.answered = nullptr;
        q.outstanding = false;
        q.prompted = nullptr;
        break;
      }
    }
    Settle(picked, outcome);
  }
  RaiseNext();
}

// A prompt record of either kind, built under the lock.
struct Prompt {
  std::uint32_t alert_code = 0;
  std::uint32_t length = 0;
  std::uint8_t bytes[sizeof(ContentPrompt)] = {};
};

template <typename Record>
void SetPrompt(Prompt* prompt, std::uint32_t alert_code, const Record& record) {
  static_assert(sizeof(Record) <= sizeof(prompt->bytes));
  prompt->alert_code = alert_code;
  prompt->length = sizeof(Record);
  std::memcpy(prompt->bytes, &record, sizeof(Record));
}

void BuildPrompt(const Entry* e, Prompt* prompt) {
  const std::string_view host = e->scb->host();
  if (IsCookie(e))
    SetPrompt(prompt, kCookieAlert, MakeCookiePrompt(HeaderValue(RequestText(e->request), kCookieName), host));
  else
    SetPrompt(prompt, kContentAlert, MakeContentPrompt(e->kind, host));
}

}  // namespace

ContentAnswerHooks& ContentHooks() {
  static ContentAnswerHooks hooks;
  return hooks;
}

void RaiseNext() {
  for (;;) {
    Entry* e = nullptr;
    Outcome undecided = Outcome::kDrop;
    Prompt prompt;
    HttpScb* requester = nullptr;
    {
      kern::SpinLockGuard guard(Lock());
      AssistantQueue& q = Queue();
      if (!q.head || q.outstanding) return;
      e = q.head;
      if (!e->scb) {
        // Dead connections are settled, never asked about.
        Unlink(q, e, nullptr);
        undecided = IsCookie(e) ? Outcome::kRelease : Outcome::kDrop;
      } else {
        BuildPrompt(e, &prompt);
        q.outstanding = true;
        q.prompted = e;
        q.prompted_requester = requester = e->scb;
        q.prompted_code = prompt.alert_code;
      }
    }
    if (prompt.alert_code) {
      const std::uint32_t status =
          Driver().services->raise_alert(kHttpDeviceType, coredriver::kAlertKindCustom, prompt.alert_code, 0, 0,
                                         kNoNumber, requester, prompt.length, prompt.bytes);
      if (status == coredriver::kStatusSuccess) return;
      // No answer will come for a refused prompt: the item passes undecided.
      kern::SpinLockGuard guard(Lock());
      AssistantQueue& q = Queue();
      if (q.prompted != e) continue;  // settled meanwhile by a late answer
      q.outstanding = false;
      Unlink(q, e, nullptr);
      BeginSettling(q, e);
      undecided = IsCookie(e) ? Outcome::kRelease : Outcome::kResume;
    }
    Settle(e, undecided);
  }
}

std::uint32_t QueueCookie(HttpScb* scb, SendRecord* request) {
  std::uint32_t result = coredriver::kSendAsIs;
  if (FindHeader(RequestText(request), kCookieName) != std::string_view::npos) {
    if (Append(scb, kEntryCookie, request))
      result = coredriver::kPending;
    else
      ReportError(kCookieQueueFailed);
  }
  RaiseNext();
  return result;
}

bool QueueContent(HttpScb* scb, std::uint32_t kind) {
  // Suspended before it can be seen: an answer may settle it at once.
  SetFlags(scb, kFlagSuspended);
  const bool queued = Append(scb, kind, nullptr);
  if (!queued) {
    ClearFlags(scb, kFlagSuspended);
    ReportError(kContentQueueFailed);
  }
  RaiseNext();
  return queued;
}

void AnswerCookie(std::uint32_t answer, HttpScb* scb) { Answer(kCookieAlert, answer, scb, CookieOutcome); }

void AnswerContent(std::uint32_t answer, HttpScb* scb) { Answer(kContentAlert, answer, scb, ContentOutcome); }

void ForgetConnection(HttpScb* scb) {
  kern::SpinLockGuard guard(Lock());
  AssistantQueue& q = Queue();
  // Another thread settling an entry of this connection still uses it.
  while (q.settling == scb && q.settler != std::this_thread::get_id()) {
    Lock().Release();
    std::this_thread::yield();
    Lock().Acquire();
  }
  for (Entry* e = q.head; e; e = e->next)
    if (e->scb == scb) e->scb = nullptr;
  if (q.answered == scb) q.answered = nullptr;
}

std::size_t QueuedEntries() {
  kern::SpinLockGuard guard(Lock());
  return Queue().count;
}

}  // namespace kestrel::pagesift
