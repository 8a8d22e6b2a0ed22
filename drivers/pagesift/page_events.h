// Event 1055 of the ad blocking log: what was removed, the page URL, why.
#pragma once

namespace kestrel::pagesift {

void ReportBlocked(const char* what, const char* url, const char* why);

}  // namespace kestrel::pagesift
