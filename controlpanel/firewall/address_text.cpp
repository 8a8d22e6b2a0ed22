/*
 * Converts between dotted text and a 32-bit address whose lowest byte is the first octet, and
 * renders address objects for display. DescribeAddress chooses the text by the object's kind, gets
 * its numbers from DottedAddress, and passes each result through PutText, which cuts and
 * terminates it. What DottedAddress prints, ParseDottedAddress reads back as the same number.
 */
#include "firewall/address_text.h"

#include <charconv>
#include <cstring>

#include "firewall/text_cut.h"

namespace kestrel::firewall {
namespace {

// Copies text into buffer, cut on a character boundary; returns the length.
std::size_t PutText(std::string_view text, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  const std::size_t length = Utf8CutLength(text, size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}

bool HasText(const char* text) { return text && *text; }

std::string AddressList(const AddressObject& object, std::size_t room) {
  std::string joined;
  for (std::uint32_t address : object.addresses) {
    const std::string next = std::string(joined.empty() ? "" : ",").append(DottedAddress(address));
    if (joined.size() + next.size() > room) break;
    joined += next;
  }
  return joined;
}

}  // namespace

// Writes *address only on success, so a rejected text leaves the caller's value alone.
bool ParseDottedAddress(std::string_view text, std::uint32_t* address) {
  std::uint32_t value = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    if (at == end || *at < '0' || *at > '9') return false;
    unsigned part = 0;
    const auto [stop, ec] = std::from_chars(at, end, part);
    // The length test catches padded octets that the value test lets through: "0001" fails, "001"
    // counts as 1.
    if (ec != std::errc() || part > 255 || stop - at > 3) return false;
    value |= part << (8 * octet);
    at = stop;
  }
  if (at != end) return false;
  *address = value;
  return true;
}

std::string DottedAddress(std::uint32_t address) {
  return std::to_string(address & 0xFF) + '.' + std::to_string(address >> 8 & 0xFF) + '.' +
         std::to_string(address >> 16 & 0xFF) + '.' + std::to_string(address >> 24);
}

std::size_t DescribeAddress(const AddressObject* object, char* buffer, std::size_t size) {
  if (!object) return PutText("", buffer, size);
  switch (object->kind) {
    case AddressKind::kHost:
      // Both branches become one temporary std::string, which lives until PutText has copied it.
      return PutText(HasText(object->host_name) ? object->host_name : DottedAddress(object->first), buffer, size);
    case AddressKind::kHostList:
      if (HasText(object->host_name)) return PutText(object->host_name, buffer, size);
      // A size of 0 must not reach the subtraction, where it would wrap to a huge room.
      return PutText(AddressList(*object, size ? size - 1 : 0), buffer, size);
    case AddressKind::kRange:
      return PutText(DottedAddress(object->first).append(" - ").append(DottedAddress(object->second)), buffer, size);
    case AddressKind::kNetwork:
      return PutText(DottedAddress(object->first) + " : " + DottedAddress(object->second), buffer, size);
    case AddressKind::kGroupRef: {
      const std::string_view name = object->group ? object->group->name : "";
      const std::size_t slash = name.rfind('\\');
      return PutText(slash == std::string_view::npos ? name : name.substr(slash + 1), buffer, size);
    }
  }
  return PutText("", buffer, size);
}

}  // namespace kestrel::firewall
