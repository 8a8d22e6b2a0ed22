// The number and byte texts of vexctl's command line and output.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::vexctl {

// Decimal, or hex after "0x"/"0X"; nullopt for anything else or a value above `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max);

// Pairs of hex digits, either case ("00ff10"); nullopt for an odd count or another character.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Lower-case hex, two digits a byte.
std::string ToHex(const std::uint8_t* bytes, std::size_t length);

}  // namespace kestrel::vexctl
