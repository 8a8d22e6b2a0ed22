// The name of an event source, for formatting events.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::eventlog {

// The name of the first source key with that SourceID under the first log key
// (in enumeration order) with that LogID. The search ends at that log key
// whether or not one of its sources matches. None when nothing matches.
std::optional<std::string> LookupSourceName(std::uint32_t log_id, std::uint32_t source_id);

}  // namespace kestrel::eventlog
