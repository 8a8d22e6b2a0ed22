/*
 * Reads typed values and lists of names from the machine-scope settings. KeyReader opens its key
 * in the constructor, and each typed read goes through Query, which fails on a key that did not
 * open, so callers get defaults without testing first. The two name lists share Enumerate and
 * differ only in the step function and the buffer size.
 */
#include "firewall/tree_read.h"

#include <cstring>
#include <functional>

namespace kestrel::firewall {
namespace {

using settings::ScopeMachine;

// Walks the indexes of an enumeration; an entry that does not fit is skipped.
void Enumerate(const std::string& path, std::uint32_t buffer_size,
               const std::function<std::uint32_t(reg::Key, std::uint32_t, char*, std::uint32_t)>& step,
               std::vector<std::string>* names) {
  // A key that cannot be opened gives an empty list, the same as a key without entries.
  reg::Key handle = settings::SettingsOpenForEnum(ScopeMachine, path.c_str());
  if (!handle) return;
  std::vector<char> name(buffer_size);
  for (std::uint32_t index = 0;; ++index) {
    const std::uint32_t status = step(handle, index, name.data(), buffer_size);
    if (status == err::kSuccess) {
      names->emplace_back(name.data());
    } else if (status != err::kMoreData) {
      // Only an oversize name lets the loop go on; every other status, the end of the entries
      // included, finishes it.
      break;
    }
  }
  settings::SettingsCloseEnum(handle);
}

}  // namespace

KeyReader::KeyReader(const std::string& path)
    : open_(settings::SettingsOpen(&key_, ScopeMachine, path.c_str(), reg::kRead) != 0) {}

KeyReader::~KeyReader() {
  // Only a key that was really opened may be closed.
  if (open_) settings::SettingsClose(&key_);
}

bool KeyReader::Query(const char* name, std::uint32_t* type, void* buffer, std::uint32_t* size) const {
  return open_ && settings::SettingsQuery(&key_, name, type, buffer, size, nullptr) != 0;
}

std::uint32_t KeyReader::Number(const char* name, std::uint32_t default_value) const {
  std::uint8_t bytes[4] = {};
  std::uint32_t type = reg::kNone;
  std::uint32_t size = sizeof bytes;
  if (!Query(name, &type, bytes, &size) || type != reg::kDword) return default_value;
  // The bytes start as zero, so a short value is zero-extended: the two bytes 05 01 give 0x0105,
  // or 261.
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::optional<std::string> KeyReader::Text(const char* name, unsigned max_bytes) const {
  // Room for the text and its zero; a longer value fails the query.
  std::vector<char> buffer(max_bytes + 1);
  std::uint32_t type = reg::kNone;
  std::uint32_t size = max_bytes + 1;
  if (!Query(name, &type, buffer.data(), &size) || (type != reg::kSz && type != reg::kExpandSz)) {
    return std::nullopt;
  }
  // The search is bounded by the size read, since a stored text need not end in a zero.
  const std::size_t length = strnlen(buffer.data(), size);
  // Reached when a value fills all max_bytes + 1 bytes without a zero; it is refused, not cut.
  if (length > max_bytes) return std::nullopt;
  return std::string(buffer.data(), length);
}

std::uint64_t KeyReader::Time(const char* name) const {
  std::uint8_t bytes[8] = {};
  std::uint32_t type = reg::kNone;
  std::uint32_t size = sizeof bytes;
  // The size must match exactly, so a shorter binary value reads as 0 instead of as a smaller
  // time.
  if (!Query(name, &type, bytes, &size) || type != reg::kBinary || size != sizeof bytes) return 0;
  std::uint64_t ticks = 0;
  // Starts with the highest byte, so the result does not depend on the byte order of the machine.
  for (int i = 7; i >= 0; --i) ticks = ticks << 8 | bytes[i];
  return ticks;
}

std::vector<std::string> SubkeyNames(const std::string& path, unsigned max_bytes) {
  std::vector<std::string> names;
  // The extra byte is for the terminating zero, so a name of exactly max_bytes still fits.
  Enumerate(path, max_bytes + 1, settings::SettingsEnumKey, &names);
  return names;
}

std::vector<std::string> ValueNames(const std::string& path) {
  std::vector<std::string> names;
  Enumerate(path, reg::kMaxValueName + 1, settings::SettingsEnumValue, &names);
  return names;
}

}  // namespace kestrel::firewall
