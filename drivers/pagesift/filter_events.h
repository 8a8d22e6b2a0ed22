// The error events of the HTTP filter: message 1054 in the system log with
// one text argument. None of them stops the driver.
#pragma once

namespace kestrel::pagesift {

inline constexpr const char* kScbAllocationFailed = "HTTP SCB allocation failed";
inline constexpr const char* kParserAllocationFailed = "HTTP parser allocation failed";
inline constexpr const char* kCorruptedChain = "Corrupted packet chain";
inline constexpr const char* kCorruptedHeaders = "Corrupted packet headers";
inline constexpr const char* kBolluxedChain = "Bolluxed packet chain";

void ReportError(const char* text);

}  // namespace kestrel::pagesift
