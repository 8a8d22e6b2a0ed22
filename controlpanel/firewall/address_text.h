// Addresses as text: the dotted form "%u.%u.%u.%u" (first octet first) and
// the display text of an address object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firewall/rule_set.h"

namespace kestrel::firewall {

// The stored form of the octets a.b.c.d (a in the least significant byte).
constexpr std::uint32_t AddressOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} | std::uint32_t{b} << 8 | std::uint32_t{c} << 16 | std::uint32_t{d} << 24;
}

// Strict dotted quad (four decimal octets); false for anything else.
bool ParseDottedAddress(std::string_view text, std::uint32_t* address);

std::string DottedAddress(std::uint32_t address);

// The display text of object (empty for null), cut to fit size bytes with its
// zero; host lists keep only the addresses that fit whole. Returns the length.
std::size_t DescribeAddress(const AddressObject* object, char* buffer, std::size_t size);

}  // namespace kestrel::firewall
