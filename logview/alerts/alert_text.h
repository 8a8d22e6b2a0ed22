// The texts of VEXLOG's string table for messages and yes/no questions, and
// how an alert's text is made from them and the alert's tagged arguments.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "alerts/event_calls.h"
#include "coredriver/alert_record.h"

namespace kestrel::vexlog {

inline constexpr std::uint32_t kAlertStringMissing = 10000;
inline constexpr std::size_t kAlertStringLimit = 512;   // a string of the table, its NUL included
inline constexpr std::size_t kAlertTextLimit = 1024;    // the text with its inserts filled, NUL included

// The string with this id; null when the table has none.
const char* AlertString(std::uint32_t id);

// The alert's text: its id's string with the inserts filled from the data's
// tagged arguments (when it carries any and `format` is bound). A string
// that cannot be filled stays as it stands; an id without a string gives
// "Error - alert message string not found".
std::string AlertText(const coredriver::AlertHead& head, std::span<const std::uint8_t> data,
                      FormatArgumentsFn format);

}  // namespace kestrel::vexlog
