/*
 * Keeps one process-wide copy of the published state; without slots or a file mutex it counts as
 * withdrawn, while drain_queue may be null.
 */
#include "read/reader_state.h"

#include <optional>

namespace kestrel::eventlog {
namespace {

std::optional<ReaderState>& State() {
  static std::optional<ReaderState> state;
  return state;
}

}  // namespace

void SetReaderState(const ReaderState* state) {
  if (state && state->slots && state->file_mutex) {
    State() = *state;
  } else {
    State().reset();
  }
}

const ReaderState* CurrentReaderState() { return State() ? &*State() : nullptr; }

}  // namespace kestrel::eventlog
