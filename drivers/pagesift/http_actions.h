// The actions of the HTTP states of the reply recognizer and its region
// actions. Each is called by the walk with the connection.
#pragma once
#include "pagesift/http_scb.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"

namespace kestrel::pagesift {

inline constexpr std::int32_t kUnlimitedRegion = 0x7FFFFFFF;

// Region actions: called when the region budget runs out.
void Restart(HttpScb* scb);
void ChunkEnd(HttpScb* scb);

// The bodies of Release and MarkStart, the latter at a given mark.
inline void ReleaseAll(HttpScb* scb) { scb->hold_point = nullptr; }

inline void MarkAt(HttpScb* scb, const ScbCursor& mark) {
  scb->hold_point = mark.block;
  SetCursor(scb->work, mark);
  // Called at every tag: no interlocked change when there is nothing to clear.
  if (ReadFlags(scb) & (kFlagNameSeen | kFlagHrefSeen)) ClearFlags(scb, kFlagNameSeen | kFlagHrefSeen);
}

// State actions.
void Release(HttpScb* scb);
void MarkStart(HttpScb* scb);
void StatusLine(HttpScb* scb);
void HeaderLine(HttpScb* scb);
void ChunkLine(HttpScb* scb);
void SkipBody(HttpScb* scb);

}  // namespace kestrel::pagesift
