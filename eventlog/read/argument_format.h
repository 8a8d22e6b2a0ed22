// Turning the type-tagged argument data of a record into texts.
//
// The argument area: kArgumentSlots text addresses (up to kMaxArgumentTexts
// texts and a null after the last), then the texts themselves. The original
// table held 4-byte addresses; ours are 8 bytes, so the slots take 392 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "read/message_module.h"
#include "ring/event_errors.h"

namespace kestrel::eventlog {

inline constexpr std::size_t kMaxArgumentTexts = 48;
inline constexpr std::size_t kArgumentSlots = kMaxArgumentTexts + 1;
inline constexpr std::size_t kArgumentSlotsSize = kArgumentSlots * sizeof(const char*);
// The area EventFormatRecord uses.
inline constexpr std::size_t kRecordArgumentAreaSize = 2048;

// Fills `area` from the argument data (which need not end in type 0: the walk
// stops at its end). 0; kRecordInvalid for an invalid type, a value cut off
// by the end of the data, or too little room; kNoMessageModule for a string
// argument without a module. *count receives the texts made (also on failure).
Status FormatArgumentData(std::span<const std::byte> data, const MessageModule* module,
                          std::span<std::byte> area, std::uint32_t* count);

// The texts of a filled area, in slot order.
std::vector<std::string_view> ArgumentTexts(std::span<const std::byte> area, std::uint32_t count);

extern "C" {

// FormatArgumentData over the argument data of a record: `data` points at
// the record's offset 23 and is walked at most as far as the largest record
// reaches. An area that is not aligned for addresses is accepted.
Status EventFormatArguments(const void* data, const MessageModule* module, void* area, std::uint32_t size,
                            std::uint32_t* count);

}  // extern "C"

}  // namespace kestrel::eventlog
