// The letters that overwrite a blocked header value. One byte of state,
// shared by every connection and never reset, advanced without a lock: the
// letters only have to be useless to the server, not unpredictable.
#pragma once
#include <cstdint>

namespace kestrel::pagesift {

// A full-period step modulo 256 (multiplier 1 mod 4, odd increment).
inline constexpr std::uint8_t kScrambleStart = 0x5A;
inline constexpr std::uint8_t kScrambleMultiplier = 141;
inline constexpr std::uint8_t kScrambleIncrement = 59;

// The state after one step from state.
constexpr std::uint8_t ScrambleStep(std::uint8_t state) {
  return static_cast<std::uint8_t>(state * kScrambleMultiplier + kScrambleIncrement);
}

// The letter "A" to "Z" that a state yields.
constexpr char ScrambleLetter(std::uint8_t state) { return static_cast<char>('A' + state * 26 / 256); }

// Advances the driver's generator and returns the letter of the new state.
char NextScrambleLetter();

}  // namespace kestrel::pagesift
