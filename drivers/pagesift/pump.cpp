#include "pagesift/pump.h"

#include "kernel/interlocked.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/scb_flags.h"
#include "pagesift/scb_life.h"
#include "pagesift/scb_queue.h"

namespace kestrel::pagesift {

namespace {

constexpr std::int32_t kIdle = -1;

void ContinueFlush(HttpScb* scb) { Driver().services->continue_flush(scb->pending_flush, 0); }
void ContinueDisconnect(HttpScb* scb) { Driver().services->continue_disconnect(scb->pending_disconnect, 0); }

void Recognize(HttpScb* scb) {
  if (Hooks().recognize) scb->hold_point = Hooks().recognize(scb);
}

// When the hold limit gives up a construct, its blocks go out in this pass,
// not with the connection's next event, which may never come while the peer
// waits. They go unwalked: a walk from state 0 over them would find the same
// construct again whenever the reply's status line is among them.
void RecognizeAndRelease(HttpScb* scb) {
  Recognize(scb);
  if (ReleaseUnheld(scb)) ReleaseUnheld(scb);
}

// One pass; true when the HttpScb is to be freed.
bool Pass(HttpScb* scb) {
  if (Hooks().deferred_actions) Hooks().deferred_actions(scb);
  RecognizeAndRelease(scb);

  if (!(ReadFlags(scb) & kFlagSuspended)) {
    if (ReadFlags(scb) & kFlagFlushRequested) {
      ClearFlags(scb, kFlagFlushRequested);
      FlushQueue(scb);
      ContinueFlush(scb);
    }
    if (ReadFlags(scb) & kFlagDisconnectRequested) {
      ClearFlags(scb, kFlagDisconnectRequested);
      FlushQueue(scb);
      RetireScb(scb);
      ContinueDisconnect(scb);
      return true;
    }
  }
  const std::uint32_t flags = ReadFlags(scb);
  if (flags & kFlagCloseRequested) {
    FlushQueue(scb);
    RetireScb(scb);
    if (flags & kFlagFlushRequested) ContinueFlush(scb);
    if (flags & kFlagDisconnectRequested) ContinueDisconnect(scb);
    return true;
  }
  return false;
}

}  // namespace

bool RunPump(HttpScb* scb) {
  if (kern::InterlockedIncrement(&scb->busy) != 0) return false;
  bool free_it = false;
  for (;;) {
    if (!free_it) free_it = Pass(scb);
    // Leave only when nobody came in since this pass began; otherwise
    // take over their calls (the counter stays ours) and pass again.
    if (kern::InterlockedCompareExchange(&scb->busy, kIdle, 0) == 0) break;
    kern::InterlockedExchange(&scb->busy, 0);
  }
  if (free_it) Free(scb);
  return free_it;
}

}  // namespace kestrel::pagesift
