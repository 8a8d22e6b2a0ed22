// The system's message texts for its error numbers, as the formatting of
// error arguments shows them. Each ends in CR LF, as stored system texts do.
#pragma once
#include <cstdint>

namespace kestrel::eventlog {

// The text for the error number, or null when the system has none.
const char* SystemErrorText(std::uint32_t code);

}  // namespace kestrel::eventlog
