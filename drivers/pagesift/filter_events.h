// The events of the HTTP filter: errors (message 1054 in the system log with
// one text argument; none of them stops the driver) and fetched pages.
#pragma once

namespace kestrel::pagesift {

inline constexpr const char* kScbAllocationFailed = "HTTP SCB allocation failed";
inline constexpr const char* kParserAllocationFailed = "HTTP parser allocation failed";
inline constexpr const char* kCorruptedChain = "Corrupted packet chain";
inline constexpr const char* kCorruptedHeaders = "Corrupted packet headers";
inline constexpr const char* kBolluxedChain = "Bolluxed packet chain";

void ReportError(const char* text);

// A page fetched (event 1060 in the page log) with its URL.
void ReportPage(const char* url);

}  // namespace kestrel::pagesift
