// Recognizers for the tests: each stands in for the reply recognizer in one
// way that the pump must cope with. Their state is per test process and is
// reset by the fixture (TestRecognizers().Reset()).
#pragma once
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "pagesift/http_scb.h"
#include "pagesift/scb_flags.h"

namespace kestrel::pagesift::test {

struct RecognizerState {
  std::atomic<int> inside{0};       // runners inside the recognizer now
  std::atomic<int> overlaps{0};     // times a second runner came in
  std::atomic<bool> armed{false};   // HoldOnce: take the next construct
  std::atomic<std::uint32_t> last_flags{0};
  std::atomic<bool> set_script_held{false};

  void Reset() {
    inside = 0;
    overlaps = 0;
    armed = false;
    last_flags = 0;
    set_script_held = false;
  }
};

inline RecognizerState& TestRecognizers() {
  static RecognizerState state;
  return state;
}

inline bool BlockHas(const coredriver::PacketRecord* block, char c) {
  return std::memchr(block->data, c, block->length) != nullptr;
}

// Holds a construct from the block with its "<" until a block with ">"
// arrives, as a recognizer does with an element; passes through when the
// connection is not filtering.
inline coredriver::PacketRecord* HoldElements(HttpScb* scb) {
  TestRecognizers().last_flags = ReadFlags(scb);
  if (!(ReadFlags(scb) & kFlagFiltering)) return nullptr;
  coredriver::PacketRecord* hold = scb->hold_point;
  for (coredriver::PacketRecord* b = hold ? hold : scb->queue_head; b; b = b->link) {
    if (!hold && BlockHas(b, '<')) hold = b;
    if (hold && BlockHas(b, '>')) hold = nullptr;
  }
  return hold;
}

// Holds the queue once, from its head, and then only what the limit left.
inline coredriver::PacketRecord* HoldOnce(HttpScb* scb) {
  if (TestRecognizers().set_script_held) SetFlags(scb, kFlagScriptHeld);
  if (scb->hold_point) return scb->hold_point;
  if (scb->queue_head && TestRecognizers().armed.exchange(false)) return scb->queue_head;
  return nullptr;
}

// Suspends the connection at a block that starts with "ASK", as a pending
// user decision does: nothing is released until then.
inline coredriver::PacketRecord* SuspendAtAsk(HttpScb* scb) {
  for (coredriver::PacketRecord* b = scb->queue_head; b; b = b->link)
    if (b->length >= 3 && std::memcmp(b->data, "ASK", 3) == 0) SetFlags(scb, kFlagSuspended);
  return nullptr;
}

// Counts overlapping runners; holds nothing.
inline coredriver::PacketRecord* CountRunners(HttpScb*) {
  RecognizerState& s = TestRecognizers();
  if (s.inside.fetch_add(1) != 0) ++s.overlaps;
  for (int i = 0; i < 50; ++i) std::this_thread::yield();  // widens the window a second runner would hit
  s.inside.fetch_sub(1);
  return nullptr;
}

}  // namespace kestrel::pagesift::test
