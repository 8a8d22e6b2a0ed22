// The choices of the "Log File Size" dialog: "32k" to "2048k", entry i
// standing for 32768 * 2^i bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrel::logview {

inline constexpr std::array<std::string_view, 7> kSizeChoices = {"32k", "64k", "128k", "256k", "512k", "1024k", "2048k"};

// The first entry at least as large as the stored size; -1 when none is.
int SizeChoiceFor(std::uint32_t stored_size);

// The bytes of entry `index`.
constexpr std::uint32_t SizeOfChoice(int index) { return 32768u << index; }

}  // namespace kestrel::logview
