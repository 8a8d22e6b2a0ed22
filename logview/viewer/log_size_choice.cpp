/*
 * Picks the smallest listed size that holds the stored one: 40000 gives entry 1, 65536 bytes.
 */
#include "viewer/log_size_choice.h"

namespace kestrel::logview {

int SizeChoiceFor(std::uint32_t stored_size) {
  for (int i = 0; i < static_cast<int>(kSizeChoices.size()); ++i) {
    if (SizeOfChoice(i) >= stored_size) return i;
  }
  return -1;
}

}  // namespace kestrel::logview
