// The patterns of one "Block" key: each value name is a pattern, the first
// byte of its data says which list it belongs to.
#pragma once
#include <cstdint>
#include <string>

#include "pagesift/web_config.h"

namespace kestrel::pagesift {

inline constexpr std::uint8_t kBlockPatternData = 1;
inline constexpr std::uint8_t kExceptionPatternData = 2;

// Patterns beyond this many in one list are not read.
inline constexpr std::uint32_t kPatternListLimit = 65536;

inline constexpr const char* kPatternsAllocationFailed = "LoadPatterns: Memory allocation failure!";

// The names whose data byte is kBlockPatternData (into *block) and, when
// exceptions is given, kExceptionPatternData (into *exceptions), in
// enumeration order, cut to 63 bytes; empty names are skipped. On
// allocation failure the error is reported and the lists are empty. A
// missing key gives empty lists.
void LoadPatterns(const std::string& block_key, Pattern** block, Pattern** exceptions);

void FreePatterns(Pattern* list);

}  // namespace kestrel::pagesift
