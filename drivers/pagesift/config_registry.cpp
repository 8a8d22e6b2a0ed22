/*
 * Reads configuration values and enumerates names through the function tables that the core handed
 * over. The Read functions each make one call into the services and cut the result to the size
 * promised to the caller. Both enumerations share Walk and differ only in whose open, enumerate
 * and close calls they use. StoredValues lists a key's names once, then uses that list to decide
 * whether a value is worth reading at all. Driver().services must be set before any value is read.
 */
#include "pagesift/config_registry.h"

#include <cstring>
#include <utility>

#include "base/win32_errors.h"
#include "coredriver/filter_results.h"
#include "coredriver/kernel_exports.h"
#include "pagesift/driver_state.h"
#include "pagesift/text_compare.h"

namespace kestrel::pagesift {

namespace {

constexpr int kScopeMachine = 2;
constexpr std::uint32_t kTextBufferSize = 256;
constexpr std::uint32_t kDataBufferSize = 64;

// A name that does not fit is skipped: the core reports it as a buffer
// overflow for subkeys and as "more data" for value names.
bool NameTooLong(std::uint32_t status) {
  return status == coredriver::kStatusBufferOverflow || status == err::kMoreData;
}

// Leaves the key open for the caller to close. The buffer is cleared before each call and ended
// with a zero after it, so take gets a terminated name with no remains of the previous one.
template <class Enumerate>
void Walk(coredriver::SettingsHandle key, Enumerate enumerate, NameTaker take, void* context) {
  char name[kNameBufferSize];
  for (std::uint32_t index = 0;; ++index) {
    std::memset(name, 0, sizeof(name));
    const std::uint32_t status = enumerate(key, index, name, kNameBufferSize);
    // The index still advances, so an overlong name costs only itself; any other nonzero status
    // ends the walk.
    if (NameTooLong(status)) continue;
    if (status != 0) break;
    name[kNameBufferSize - 1] = '\0';
    if (!take(context, name)) break;
  }
}

constexpr std::size_t kShortName = 32;
constexpr std::size_t kNamesKept = 64;

}  // namespace

// The names are a snapshot: a value added to the key later reads as its default, while the data of
// a known value is read afresh each time.
StoredValues::StoredValues(std::string key) : key_(std::move(key)) {
  ForEachValueName(key_, [&](const char* name) {
    // Names of 32 characters or more are not kept, so asking for one gives the default unless all_
    // is set.
    if (std::strlen(name) >= kShortName) return true;
    // The 65th short name ends the listing. Since the list is then incomplete, all_ sends every
    // request to the registry instead of wrongly answering with defaults.
    if (names_.size() == kNamesKept) {
      all_ = true;
      return false;
    }
    names_.emplace_back(name);
    return true;
  });
}

bool StoredValues::Stored(const char* name) const {
  if (all_) return true;
  for (const std::string& stored : names_)
    if (TextsEqualFolded(stored, name)) return true;
  return false;
}

std::uint32_t StoredValues::Number(const char* name, std::uint32_t default_value) const {
  return Stored(name) ? ReadConfigNumber(key_, name, default_value) : default_value;
}

std::uint32_t StoredValues::Byte(const char* name, std::uint32_t default_value) const {
  // The mask belongs to the default alone, as ReadConfigByte masks its own result; either way a
  // default of 300 comes out as 44.
  return Stored(name) ? ReadConfigByte(key_, name, default_value) : default_value & 0xFF;
}

void StoredValues::Text(const char* name, const char* default_text, char (&text)[kConfigTextSize]) const {
  if (Stored(name))
    ReadConfigText(key_, name, default_text, text);
  else
    CopyCutText(default_text, text, sizeof(text));
}

std::uint32_t ReadConfigNumber(const std::string& path, const char* name, std::uint32_t default_value) {
  return Driver().services->read_number(kScopeMachine, path.c_str(), name, default_value);
}

std::uint32_t ReadConfigByte(const std::string& path, const char* name, std::uint32_t default_value) {
  return Driver().services->read_byte(kScopeMachine, path.c_str(), name, default_value) & 0xFF;
}

void ReadConfigText(const std::string& path, const char* name, const char* default_text,
                    char (&text)[kConfigTextSize]) {
  // The value is read whole into the larger buffer first and cut afterwards, so a text of 100
  // characters is shortened rather than refused.
  char buffer[kTextBufferSize] = {};
  Driver().services->read_string(kScopeMachine, path.c_str(), name, default_text, buffer, sizeof(buffer));
  buffer[sizeof(buffer) - 1] = '\0';
  CopyCutText(buffer, text, sizeof(text));
}

// The buffer starts as zeros and the default passed is a single zero byte, so an unreadable value
// gives 0, which LoadPatterns puts in neither list.
std::uint8_t ReadFirstDataByte(const std::string& path, const char* name) {
  std::uint8_t data[kDataBufferSize] = {};
  const std::uint8_t none = 0;
  Driver().services->read_data(kScopeMachine, path.c_str(), name, &none, sizeof(none), data, sizeof(data));
  return data[0];
}

void ForEachValueNameOf(const std::string& path, NameTaker take, void* context) {
  const coredriver::CoreServiceTable& services = *Driver().services;
  coredriver::SettingsHandle key = services.open_key(kScopeMachine, path.c_str());
  if (!key) return;
  Walk(key, services.enum_value_name, take, context);
  // Reached even when take stops early, because Walk breaks out of its loop instead of reporting
  // back.
  services.close_key(key);
}

void ForEachSubkeyOf(const std::string& path, NameTaker take, void* context) {
  const coredriver::KernelExports& exports = *Driver().exports;
  coredriver::SettingsHandle key = exports.Get<coredriver::kOrdinalOpenKey>()(kScopeMachine, path.c_str());
  if (!key) return;
  Walk(key, exports.Get<coredriver::kOrdinalEnumKeyName>(), take, context);
  exports.Get<coredriver::kOrdinalCloseKey>()(key);
}

}  // namespace kestrel::pagesift
