// The reading library's own string table.
#pragma once

namespace kestrel::eventlog {

inline constexpr const char* kTextInfinite = "<Infinite>";                 // 1000
inline constexpr const char* kTextNone = "<None>";                         // 1001
inline constexpr const char* kTextTrue = "True";                           // 1002
inline constexpr const char* kTextFalse = "False";                         // 1003
// 1004, filled with the formatting error and the message id.
inline constexpr const char* kTextFormattingError = "Error '%lu' formatting event data for event '%lu'";
inline constexpr const char* kTextInvalidStringId = "<Invalid String ID>";  // 1005

}  // namespace kestrel::eventlog
