// The re-scan of a held element for its URLs: a copy of the connection's
// cursors walks the element through states 35 to 45, and every URL value
// found is reported to user mode with alert 10001.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

inline constexpr std::uint32_t kAlertElementUrl = 10001;
inline constexpr std::size_t kUrlReportLimit = 399;  // value bytes before the closing zero

// Walks the element from the work cursor to the scan cursor; flag 0x80
// ends set when the last URL attribute was a SRC.
void RescanElement(HttpScb* scb);

// Recognizer actions of the re-scan.
void SrcAttr(HttpScb* scb);
void HrefAttr(HttpScb* scb);
void UrlValueEnd(HttpScb* scb);

}  // namespace kestrel::pagesift
