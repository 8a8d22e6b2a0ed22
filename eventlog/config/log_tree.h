// The Logs tree under HKEY_LOCAL_MACHINE: one key per log, one subkey per
// event source, and typed reads of its values. A "number" is a 4-byte
// REG_DWORD; texts are REG_SZ or REG_EXPAND_SZ and are never expanded.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "registry/registry.h"

namespace kestrel::eventlog {

inline constexpr const char* kLogsKey = "Software\\ZVN\\VEX\\Logs";

// Values of a log key.
inline constexpr const char* kLogIdValue = "LogID";
inline constexpr const char* kLogFileValue = "LogFile";
inline constexpr const char* kLogFileMapValue = "LogFileMap";
inline constexpr const char* kMessageFileValue = "EventMessageFile";
inline constexpr const char* kLoggingEnabledValue = "LoggingEnabled";
inline constexpr const char* kFileSizeValue = "FileSize";
inline constexpr const char* kLogTypesValue = "LogTypes";
inline constexpr const char* kViewTypesValue = "ViewTypes";

// Values of a source key.
inline constexpr const char* kSourceIdValue = "SourceID";
inline constexpr const char* kLogEventsValue = "LogEvents";
inline constexpr const char* kViewEventsValue = "ViewEvents";

// Longest log or source key name, and the room for it with its zero.
inline constexpr std::uint32_t kMaxLogKeyName = 259;

// Highest log id, and the first source id that is out of range.
inline constexpr std::uint32_t kMaxLogId = 15;
inline constexpr std::uint32_t kSourceIdLimit = 256;

// Opens kLogsKey (with "\" and sub appended when sub is not empty).
reg::Status OpenLogsKey(std::string_view sub, std::uint32_t access, reg::Key* out);

// The value when it is a number; none when it is missing or of another type or size.
std::optional<std::uint32_t> ReadLogNumber(reg::Key key, const char* name);

// The text without its zero; none when it is missing or not a text.
std::optional<std::string> ReadLogText(reg::Key key, const char* name);

// The key's LogID when it is a number of at most kMaxLogId.
std::optional<std::uint32_t> ReadLogId(reg::Key key);

// Calls visit(subkey, name) for each subkey in enumeration order, opened with
// access, until visit returns false. Subkeys that cannot be opened are passed over.
void ForEachSubkey(reg::Key key, std::uint32_t access,
                   const std::function<bool(reg::Key subkey, const std::string& name)>& visit);

}  // namespace kestrel::eventlog
