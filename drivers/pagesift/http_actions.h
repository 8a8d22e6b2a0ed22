// The actions of the HTTP states of the reply recognizer and its region
// actions. Each is called by the walk with the connection.
#pragma once
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

inline constexpr std::int32_t kUnlimitedRegion = 0x7FFFFFFF;

// Region actions: called when the region budget runs out.
void Restart(HttpScb* scb);
void ChunkEnd(HttpScb* scb);

// State actions.
void Release(HttpScb* scb);
void MarkStart(HttpScb* scb);
void StatusLine(HttpScb* scb);
void HeaderLine(HttpScb* scb);
void ChunkLine(HttpScb* scb);
void SkipBody(HttpScb* scb);

}  // namespace kestrel::pagesift
